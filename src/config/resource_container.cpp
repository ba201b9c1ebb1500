/*
 * Reads and writes a container of typed resources appended to a program file. ReadDirectory does
 * the parsing for both ways in: ResourceFile::FromBytes hands it slices of a byte array,
 * LookUpResource hands it ranges of a file on disk, so both apply the same checks. It works
 * backwards from the end, from footer to directory, and only then are an entry's bytes fetched.
 * ResourceFile::Serialize writes the same layout again, computing offsets afresh from the
 * resources it holds, so reader and writer must change together.
 */
#include "config/resource_container.h"

#include "platform/files.h"
#include "platform/resources.h"

#include <cstring>

namespace config {

namespace {

// Exactly eight characters without a terminating zero, so it is compared and appended by sizeof,
// not as a C string.
constexpr char Magic[8] = {'B', 'R', 'L', 'M', 'R', 'E', 'S', '1'};
constexpr std::int64_t FooterSize = 32;
// The size of an entry with an id or an empty name, 24 bytes, and so the least that an entry can
// take.
constexpr std::int64_t FixedEntrySize = 2 + 2 + 4 + 8 + 8;

// Kept in every program that reads resources, so the writing tool can tell our programs from
// other files.
[[gnu::used]] extern const char ProgramMarker[] = "BRELMAR-RESOURCE-READER/1";

// Goes from the highest byte down: the bytes 34 12 give 0x1234. The cast to unsigned char keeps
// bytes from 0x80 up from being sign-extended over the rest of the value.
std::uint64_t GetLE(const char* p, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(p[i]);
    }
    return value;
}

// The inverse of GetLE. Bits above `width` bytes are dropped silently, so the value must fit.
void PutLE(QByteArray& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

struct DirectoryEntry {
    ResourceType type = ResourceType::Data;
    ResourceKey key;
    std::int64_t offset = 0;  // absolute position in the file
    std::int64_t size = 0;
};

// For a file without a container, dataStart is the file's size and entries is empty: the whole
// file is the program.
struct Directory {
    std::int64_t dataStart = 0;  // also the size of the program proper
    std::vector<DirectoryEntry> entries;
};

using RangeReader = std::function<std::optional<QByteArray>(std::int64_t, std::int64_t)>;

// Reads the footer and directory of a file of `fileSize` bytes. A file without the magic has
// no resources; one whose numbers do not fit together answers nothing.
std::optional<Directory> ReadDirectory(std::int64_t fileSize, const RangeReader& read) {
    if (fileSize < FooterSize) {
        return Directory{fileSize, {}};
    }
    const std::optional<QByteArray> footer = read(fileSize - FooterSize, FooterSize);
    if (!footer) {
        return std::nullopt;
    }
    if (std::memcmp(footer->constData(), Magic, sizeof Magic) != 0) {
        return Directory{fileSize, {}};
    }
    const std::uint64_t dataStart = GetLE(footer->constData() + 8, 8);
    const std::uint64_t dirStart = GetLE(footer->constData() + 16, 8);
    const std::uint64_t dirSize = GetLE(footer->constData() + 24, 4);
    const std::uint64_t count = GetLE(footer->constData() + 28, 4);
    const auto limit = static_cast<std::uint64_t>(fileSize - FooterSize);
    // The order matters: dirStart is checked against limit before the unsigned subtraction, which
    // could otherwise wrap. The directory must end exactly where the footer begins. In a file of
    // 1000 bytes limit is 968, so a directory at 920 must be 48 bytes long and can hold at most
    // two entries.
    if (dataStart > dirStart || dirStart > limit || dirSize != limit - dirStart ||
        count > dirSize / FixedEntrySize) {
        return std::nullopt;
    }
    const std::optional<QByteArray> dir =
        read(static_cast<std::int64_t>(dirStart), static_cast<std::int64_t>(dirSize));
    if (!dir) {
        return std::nullopt;
    }
    const std::uint64_t dataSize = dirStart - dataStart;
    Directory result{static_cast<std::int64_t>(dataStart), {}};
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Covers the fixed parts of the entry; the length of a name is checked once it is known.
        if (dirSize - at < FixedEntrySize) {
            return std::nullopt;
        }
        const char* p = dir->constData() + at;
        DirectoryEntry entry;
        // A type that the enum does not list is kept as its number, so FromBytes and Serialize
        // carry it through.
        entry.type = static_cast<ResourceType>(GetLE(p, 2));
        const std::uint64_t kind = GetLE(p + 2, 2);
        const std::uint64_t idOrLength = GetLE(p + 4, 4);
        at += 8;
        if (kind == 0) {
            if (idOrLength > 0xFFFF) {
                return std::nullopt;
            }
            entry.key = ResourceKey::Id(static_cast<std::uint16_t>(idOrLength));
        } else if (kind == 1) {
            // The check at the top of the loop left at least 16 bytes after `at`, so this cannot
            // wrap. It keeps room for the offset and size behind the name: with dirSize 48 and
            // `at` 8, a name may take 24 bytes.
            if (idOrLength > dirSize - at - 16) {
                return std::nullopt;
            }
            entry.key = ResourceKey::Name(
                QString::fromUtf8(dir->constData() + at, static_cast<qsizetype>(idOrLength)));
            at += idOrLength;
        } else {
            return std::nullopt;
        }
        const std::uint64_t offset = GetLE(dir->constData() + at, 8);
        const std::uint64_t size = GetLE(dir->constData() + at + 8, 8);
        at += 16;
        // Written with a subtraction because offset + size could overflow; testing size first
        // keeps the subtraction from wrapping. With 100 bytes of data, a resource of 40 may start
        // at 60 at the latest.
        if (size > dataSize || offset > dataSize - size) {
            return std::nullopt;
        }
        entry.offset = static_cast<std::int64_t>(dataStart + offset);
        entry.size = static_cast<std::int64_t>(size);
        result.entries.push_back(std::move(entry));
    }
    // Count and directory size must agree to the byte; leftover bytes mean a damaged container.
    if (at != dirSize) {
        return std::nullopt;
    }
    return result;
}

// The pointer leads into `directory` and holds only as long as that does.
const DirectoryEntry* FindEntry(const Directory& directory, ResourceType type,
                                const ResourceKey& key) {
    for (const DirectoryEntry& entry : directory.entries) {
        if (entry.type == type && entry.key.Matches(key)) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

ResourceKey ResourceKey::Id(std::uint16_t id) {
    ResourceKey key;
    key.id_ = id;
    return key;
}

ResourceKey ResourceKey::Name(const QString& name) {
    ResourceKey key;
    key.isName_ = true;
    key.name_ = name;
    return key;
}

// An id never equals a name, not even id 5 and the name "5".
bool ResourceKey::Matches(const ResourceKey& other) const {
    if (isName_ != other.isName_) {
        return false;
    }
    return isName_ ? name_.compare(other.name_, Qt::CaseInsensitive) == 0 : id_ == other.id_;
}

QString ResourceKey::ToString() const {
    return isName_ ? name_ : QStringLiteral("#%1").arg(id_);
}

std::optional<ResourceFile> ResourceFile::FromBytes(const QByteArray& bytes) {
    const RangeReader read = [&bytes](std::int64_t offset,
                                      std::int64_t size) -> std::optional<QByteArray> {
        // With size known to be non-negative the subtraction cannot overflow; a size beyond the
        // array makes it negative and every offset is refused.
        if (offset < 0 || size < 0 || offset > bytes.size() - size) {
            return std::nullopt;
        }
        return bytes.mid(static_cast<qsizetype>(offset), static_cast<qsizetype>(size));
    };
    const std::optional<Directory> directory = ReadDirectory(bytes.size(), read);
    if (!directory) {
        return std::nullopt;
    }
    ResourceFile file;
    file.program_ = bytes.left(static_cast<qsizetype>(directory->dataStart));
    for (const DirectoryEntry& entry : directory->entries) {
        // The read can be dereferenced unchecked: ReadDirectory has already refused entries that
        // reach outside the data area.
        file.Set(Resource{entry.type, entry.key, *read(entry.offset, entry.size)});
    }
    return file;
}

// The pointer leads into the vector, so a later Set that appends can invalidate it.
const Resource* ResourceFile::Find(ResourceType type, const ResourceKey& key) const {
    for (const Resource& resource : resources_) {
        if (resource.type == type && resource.key.Matches(key)) {
            return &resource;
        }
    }
    return nullptr;
}

void ResourceFile::Set(Resource resource) {
    for (Resource& existing : resources_) {
        if (existing.type == resource.type && existing.key.Matches(resource.key)) {
            // The key is replaced too, so a name takes on the new spelling's case.
            existing = std::move(resource);
            return;
        }
    }
    resources_.push_back(std::move(resource));
}

QByteArray ResourceFile::Serialize() const {
    QByteArray out = program_;
    if (resources_.empty()) {
        return out;
    }
    // Collected apart from the data, because it follows the last resource. With a program of 1000
    // bytes and two resources of 10 and 20 bytes under ids, the offsets are 0 and 10, the
    // directory starts at 1030 and the footer at 1078.
    QByteArray directory;
    std::uint64_t offset = 0;
    for (const Resource& resource : resources_) {
        out.append(resource.data);
        PutLE(directory, static_cast<std::uint16_t>(resource.type), 2);
        if (resource.key.isName()) {
            const QByteArray name = resource.key.name().toUtf8();
            PutLE(directory, 1, 2);
            // The length counts UTF-8 bytes, not characters, since the reader steps over the name
            // by bytes.
            PutLE(directory, static_cast<std::uint64_t>(name.size()), 4);
            directory.append(name);
        } else {
            PutLE(directory, 0, 2);
            PutLE(directory, resource.key.id(), 4);
        }
        PutLE(directory, offset, 8);
        PutLE(directory, static_cast<std::uint64_t>(resource.data.size()), 8);
        offset += static_cast<std::uint64_t>(resource.data.size());
    }
    const auto dirStart = static_cast<std::uint64_t>(out.size());
    out.append(directory);
    out.append(Magic, sizeof Magic);
    PutLE(out, static_cast<std::uint64_t>(program_.size()), 8);
    PutLE(out, dirStart, 8);
    PutLE(out, static_cast<std::uint64_t>(directory.size()), 4);
    PutLE(out, resources_.size(), 4);
    return out;
}

ResourceLookup LookUpResource(ResourceType type, const ResourceKey& key) {
    // Two small reads per lookup; nothing is cached, so a file rewritten in place (tests, the
    // writing tool) is always seen as it is now.
    const QString path = platform::ResourceFilePath();
    const std::optional<std::int64_t> size = platform::FileSize(path);
    if (!size) {
        return {};
    }
    const RangeReader read = [&path](std::int64_t offset, std::int64_t length) {
        return platform::ReadFileRange(path, offset, length);
    };
    const std::optional<Directory> directory = ReadDirectory(*size, read);
    // A directory that cannot be read or is damaged ends as Absent, like a missing entry;
    // Unreadable is kept for an entry that was found but whose data could not be read.
    const DirectoryEntry* entry = directory ? FindEntry(*directory, type, key) : nullptr;
    if (!entry) {
        return {};
    }
    std::optional<QByteArray> data = read(entry->offset, entry->size);
    if (!data) {
        return ResourceLookup{ResourceLookup::Status::Unreadable, {}};
    }
    return ResourceLookup{ResourceLookup::Status::Found, std::move(*data)};
}

bool IsResourceAwareProgram(const QByteArray& program) {
    // The literal is split because a hex escape takes in all hex digits that follow, and "E" is
    // one.
    return program.startsWith(
               "\x7f"
               "ELF") &&
           program.contains(ProgramMarker);
}

}  // namespace config
