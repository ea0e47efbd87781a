/*
 * Builds the Place of a path and compares places: normal_path makes the path absolute and resolves
 * what exists, and file_identity decides whether a place is compared by identity or by name.
 * enclosing_place walks from the path up through each parent, checking it against every folder.
 */
#include "platform/file_identity.h"

#include <system_error>

namespace kopra::platform {

namespace fs = std::filesystem;

namespace {

// `path` absolute and normal; a trailing separator is dropped ("dir/" is "dir").
fs::path normal_path(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // When the path cannot be made absolute, the path as given is used instead.
    if (ec) absolute = path;
    fs::path normal = fs::weakly_canonical(absolute, ec);
    if (ec) normal = absolute.lexically_normal();
    // "/a/b/" becomes "/a/b"; "/" stays as it is, since it has no relative part to lose.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

Place place_of(const fs::path& path) {
    Place place;
    place.path = normal_path(path);
    place.exists = file_identity(place.path, place.identity);
    return place;
}

bool same_place(const Place& a, const Place& b) {
    if (a.exists != b.exists) return false;
    return a.exists ? a.identity == b.identity : same_name(a.path, b.path);
}

const Place* enclosing_place(const fs::path& path, std::span<const Place> folders) {
    if (folders.empty()) return nullptr;
    fs::path at = normal_path(path);
    for (;;) {
        Place here;
        here.path = at;
        here.exists = file_identity(at, here.identity);
        for (const Place& folder : folders) {
            if (same_place(here, folder)) return &folder;
        }
        fs::path up = at.parent_path();
        // At the root, parent_path returns the same path, which ends the walk.
        if (up.empty() || up == at) return nullptr;
        at = std::move(up);
    }
}

}  // namespace kopra::platform
