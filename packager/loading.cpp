#include "packager/loading.h"

#include <string>
#include <utility>

#include "packager/picture/load_picture.h"
#include "platform/file.h"

namespace kopra {

int load_theme_pictures(const ImageList& list, GroupTable& table, int compress,
                        std::vector<Error>* errors) {
    return load_theme_pictures(list, table, compress, PictureOptions{}, errors);
}

int load_theme_pictures(const ImageList& list, GroupTable& table, int compress,
                        const PictureOptions& options, std::vector<Error>* errors) {
    if (list.entries.empty()) return 0;
    int all_filed = 1;
    auto note = [&](Error reason) {
        all_filed = 0;
        if (errors) errors->push_back(std::move(reason));
    };
    for (const ImageEntry& entry : list.entries) {
        Picture picture;
        picture.name = platform::narrow_name(entry.file_name);
        picture.path = entry.directory / entry.file_name;
        Error reason;
        if (!load_picture(picture, compress, options, &reason)) {
            if (reason.path.empty()) reason.path = picture.path.string();
            if (reason.message.empty()) reason.message = "the picture cannot be loaded";
            note(std::move(reason));
            continue;
        }
        // After a failure the table stays as it was then: later pictures
        // are loaded only to find their own failures.
        if (!all_filed) continue;
        add_picture_to_group(table, entry.group_name, std::move(picture));
    }
    return all_filed;
}

}  // namespace kopra
