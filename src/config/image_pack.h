#pragma once
// The image pack: many PNG images and a directory from 32-bit image id to the image's place,
// in one data resource (id 1) stored scrambled and checked by the SHA-1 digest of its plain
// content.
//
// Stored form: payload byte i XOR trailer[i mod 20], then the 20-byte trailer, which is the
// SHA-1 of the plain payload. Plain payload: the PNG files one after another (the first at
// offset 0), then the directory of 12-byte PackEntry records ending at the end of the payload; the
// first record has offset 0, every later one a non-zero offset.
//
// A pack belongs to one window; window thread only. Images are decoded anew at each lookup.

#include "config/resource_container.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace config {

inline constexpr std::uint16_t ImagePackResourceId = 1;

struct PackEntry {
    std::int32_t id = 0;      // the window's artwork has id -1
    std::int32_t aux = 0;     // not read; our writer puts the image's length here
    std::int32_t offset = 0;  // from the start of the payload
};

// A decoded pack: the plain payload and the directory in reverse order (last record first).
struct PackContents {
    QByteArray payload;
    std::vector<PackEntry> entries;
    qsizetype directoryStart = 0;  // where the record with offset 0 begins
};

// Why a stored pack is unusable.
struct PackDefect {
    enum class Kind {
        TooShort,        // shorter than its digest
        DigestMismatch,  // the digest does not match the content
        NoDirectory,     // the payload is shorter than one record
        NoFirstRecord,   // the directory has no record of offset 0
        ImageOutside,    // an image's offset lies outside the images
    };
    Kind kind = Kind::TooShort;
    std::int32_t imageId = 0;  // ImageOutside: the image
    bool operator==(const PackDefect&) const = default;
};

// The defect in a few words, e.g. "image 7 lies outside the images".
QString DescribePackDefect(const PackDefect& defect);

// Unscrambles and checks a stored pack. Answers why it is unusable otherwise. Never reads
// outside the payload.
std::variant<PackContents, PackDefect> DecodeImagePack(const QByteArray& stored);

// The stored form of a pack holding `images` (id, PNG bytes) in this order; the directory lists
// them in the same order, so of two images with one id the later one wins.
QByteArray BuildImagePack(const std::vector<std::pair<std::int32_t, QByteArray>>& images);

class ImagePack {
public:
    // Starts empty, then loads the pack resource `resourceName` unless it is null.
    explicit ImagePack(std::optional<ResourceKey> resourceName = std::nullopt);

    // Replaces the content with the data resource `resourceName` of the launcher's resource file.
    // Null does nothing. An absent, damaged or malformed pack ends the process with exit code
    // 1, without a message.
    void Load(std::optional<ResourceKey> resourceName);

    // The image `id`, decoded. Throws ConfigError "No such image!" for an id the pack lacks, and
    // ConfigError when its data is not a PNG image.
    QImage Image(std::int32_t id) const;

    const std::vector<PackEntry>& entries() const { return contents_.entries; }

private:
    PackContents contents_;
};

}  // namespace config
