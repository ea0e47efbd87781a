#include <array>
#include <atomic>

#include "platform/file_system.h"

namespace kopra::platform {

const char* file_op_name(FileOp op) {
    switch (op) {
        case FileOp::open: return "open";
        case FileOp::read: return "read";
        case FileOp::create: return "create";
        case FileOp::write: return "write";
        case FileOp::close: return "close";
        case FileOp::rename: return "rename";
        case FileOp::remove: return "remove";
        case FileOp::list: return "list";
        case FileOp::status: return "status";
        case FileOp::make_folder: return "make_folder";
        case FileOp::lock: return "lock";
    }
    return "?";
}

namespace {

std::atomic<FileSystem*> replacement{nullptr};

FileSystem& os_file_system() {
    static const std::unique_ptr<FileSystem> system = make_os_file_system();
    return *system;
}

}  // namespace

FileSystem& file_system() {
    FileSystem* chosen = replacement.load();
    return chosen ? *chosen : os_file_system();
}

UseFileSystem::UseFileSystem(FileSystem& chosen) : previous_(replacement.exchange(&chosen)) {}

UseFileSystem::~UseFileSystem() { replacement.store(previous_); }

bool read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, Error& error) {
    FileSystem& files = file_system();
    FilePtr in = files.open_read(path, error);
    if (!in) return false;
    bytes.clear();
    std::array<uint8_t, 64 * 1024> block;
    for (;;) {
        size_t got = 0;
        if (!files.read(in.get(), block.data(), block.size(), got, error)) return false;
        bytes.insert(bytes.end(), block.data(), block.data() + got);
        if (got < block.size()) return true;
    }
}

}  // namespace kopra::platform
