/*
 * Converts between a list of images and the scrambled pack, and looks images up in a loaded pack.
 * `BuildImagePack` takes the digest of the plain payload and then scrambles it; `DecodeImagePack`
 * undoes this in reverse order and checks the directory before it hands out any content.
 * `ImagePack` keeps the decoded payload and directory, and `Image` relies on the offsets having
 * been checked there.
 */
#include "config/image_pack.h"

#include "config/errors.h"
#include "platform/process.h"

#include <openssl/evp.h>

#include <array>

namespace config {

namespace {

// Both the length of a SHA-1 digest and the period of the XOR key.
constexpr qsizetype TrailerSize = 20;
constexpr qsizetype EntrySize = 12;

using Sha1 = std::array<unsigned char, 20>;

Sha1 Sha1Of(const QByteArray& bytes) {
    Sha1 digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), static_cast<std::size_t>(bytes.size()), digest.data(), &length,
               EVP_sha1(), nullptr);
    return digest;
}

// Reads little-endian at any alignment: 2C 01 00 00 is 300. The top byte is widened to unsigned
// before the shift, since 80 or more shifted by 24 does not fit a signed int.
std::int32_t GetInt32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(u[0]) | (u[1] << 8) | (u[2] << 16) |
                                     (static_cast<std::uint32_t>(u[3]) << 24));
}

void PutInt32(QByteArray& out, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out.append(static_cast<char>((u >> (8 * i)) & 0xFF));
    }
}

// The caller makes sure that `EntrySize` bytes follow `position`.
PackEntry EntryAt(const QByteArray& payload, qsizetype position) {
    const char* p = payload.constData() + position;
    return PackEntry{GetInt32(p), GetInt32(p + 4), GetInt32(p + 8)};
}

// Applying the same key twice restores the bytes, so this serves both directions. `key` must hold
// `TrailerSize` bytes and must not point into `bytes`, which changes during the loop.
void XorWithKey(QByteArray& bytes, const char* key) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ key[i % TrailerSize]);
    }
}

}  // namespace

QString DescribePackDefect(const PackDefect& defect) {
    switch (defect.kind) {
        case PackDefect::Kind::TooShort:
            return QStringLiteral("the pack is shorter than its digest");
        case PackDefect::Kind::DigestMismatch:
            return QStringLiteral("the digest does not match the content");
        case PackDefect::Kind::NoDirectory:
            return QStringLiteral("the pack has no directory");
        case PackDefect::Kind::NoFirstRecord:
            return QStringLiteral("the directory has no first record");
        // The one kind whose text needs the image id; it is put together after the switch.
        case PackDefect::Kind::ImageOutside:
            break;
    }
    return QStringLiteral("image %1 lies outside the images").arg(defect.imageId);
}

std::variant<PackContents, PackDefect> DecodeImagePack(const QByteArray& stored) {
    if (stored.size() < TrailerSize) {
        return PackDefect{PackDefect::Kind::TooShort};
    }
    const QByteArray trailer = stored.right(TrailerSize);
    PackContents contents;
    contents.payload = stored.left(stored.size() - TrailerSize);
    // This has to come before the digest is taken, because the trailer is the digest of the plain
    // bytes.
    XorWithKey(contents.payload, trailer.constData());
    const Sha1 digest = Sha1Of(contents.payload);
    if (QByteArray(reinterpret_cast<const char*>(digest.data()), TrailerSize) != trailer) {
        return PackDefect{PackDefect::Kind::DigestMismatch};
    }
    if (contents.payload.size() < EntrySize) {
        return PackDefect{PackDefect::Kind::NoDirectory};
    }
    // The directory is read from its end; each step moves back one record, so the walk ends
    // at the start of the payload at the latest.
    qsizetype position = contents.payload.size() - EntrySize;
    contents.entries.push_back(EntryAt(contents.payload, position));
    // With images of 60 and 40 bytes the payload has 124 bytes. The walk starts at 112, finds
    // offset 60, steps back to 100 and finds offset 0, so the directory starts at 100.
    while (contents.entries.back().offset != 0) {
        if (position < EntrySize) {
            return PackDefect{PackDefect::Kind::NoFirstRecord};
        }
        position -= EntrySize;
        contents.entries.push_back(EntryAt(contents.payload, position));
    }
    contents.directoryStart = position;
    for (const PackEntry& entry : contents.entries) {
        // This keeps the start of each image inside the payload and the length computed in `Image`
        // at 1 or more. It also refuses a pack whose directory begins at 0.
        if (entry.offset < 0 || entry.offset >= contents.directoryStart) {
            return PackDefect{PackDefect::Kind::ImageOutside, entry.id};
        }
    }
    return contents;
}

QByteArray BuildImagePack(const std::vector<std::pair<std::int32_t, QByteArray>>& images) {
    QByteArray payload;
    QByteArray directory;
    for (const auto& [id, png] : images) {
        PutInt32(directory, id);
        PutInt32(directory, static_cast<std::int32_t>(png.size()));
        // The offset is the payload's size before the image is appended, so this has to precede
        // the append. An empty first image would give the second one offset 0 too, and the reader
        // would stop there.
        PutInt32(directory, static_cast<std::int32_t>(payload.size()));
        payload.append(png);
    }
    payload.append(directory);
    const Sha1 digest = Sha1Of(payload);
    const char* key = reinterpret_cast<const char*>(digest.data());
    // The digest is already taken, and `key` points to it rather than into the payload, so it can
    // be appended unscrambled afterwards.
    XorWithKey(payload, key);
    payload.append(key, TrailerSize);
    return payload;
}

ImagePack::ImagePack(std::optional<ResourceKey> resourceName) {
    Load(std::move(resourceName));
}

void ImagePack::Load(std::optional<ResourceKey> resourceName) {
    if (!resourceName) {
        return;
    }
    contents_ = PackContents{};
    const ResourceLookup lookup = LookUpResource(ResourceType::Data, *resourceName);
    if (lookup.status != ResourceLookup::Status::Found) {
        platform::EndProcessNow(1);
    }
    std::variant<PackContents, PackDefect> decoded = DecodeImagePack(lookup.data);
    if (std::holds_alternative<PackDefect>(decoded)) {
        platform::EndProcessNow(1);
    }
    contents_ = std::move(std::get<PackContents>(decoded));
}

QImage ImagePack::Image(std::int32_t id) const {
    // The entries run from the last record to the first, so the first hit is the later of two
    // images with one id.
    for (const PackEntry& entry : contents_.entries) {
        if (entry.id != id) {
            continue;
        }
        // The decoder reads the PNG up to its end chunk; what follows it is ignored.
        const auto* start =
            reinterpret_cast<const uchar*>(contents_.payload.constData()) + entry.offset;
        // Reaches to the start of the directory, not to the end of this image; the record's `aux`
        // is not consulted.
        const qsizetype length = contents_.directoryStart - entry.offset;
        QImage decoded;
        if (!decoded.loadFromData(start, static_cast<int>(length), "PNG")) {
            throw ConfigError(QStringLiteral("Image %1 is not a valid PNG image").arg(id));
        }
        return decoded;
    }
    throw ConfigError(QStringLiteral("No such image!"));
}

}  // namespace config
