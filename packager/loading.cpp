#include "packager/loading.h"

#include <string>
#include <utility>

#include "packager/picture/load_picture.h"
#include "platform/file.h"

namespace kopra {

int load_theme_pictures(const ImageList& list, GroupTable& table, int compress, Error* error) {
    return load_theme_pictures(list, table, compress, PictureOptions{}, error);
}

int load_theme_pictures(const ImageList& list, GroupTable& table, int compress,
                        const PictureOptions& options, Error* error) {
    if (list.entries.empty()) return 0;
    for (const ImageEntry& entry : list.entries) {
        Picture picture;
        picture.name = platform::narrow_name(entry.file_name);
        picture.path = entry.directory / entry.file_name;
        Error reason;
        if (!load_picture(picture, compress, options, &reason)) {
            if (reason.path.empty()) reason.path = picture.path.string();
            if (reason.message.empty()) reason.message = "the picture cannot be loaded";
            if (error) *error = std::move(reason);
            return 0;
        }
        std::string path = picture.path.string();
        if (!add_picture_to_group(table, entry.group_name, std::move(picture))) {
            if (error) *error = Error(ErrorKind::limit, "the picture cannot be filed", std::move(path));
            return 0;
        }
    }
    return 1;
}

}  // namespace kopra
