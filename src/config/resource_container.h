#pragma once
// Resources appended to an executable file, found by type and by integer id or name.
//
// Layout of a file that carries resources:
//   [the program as linked][resource data ...][directory][footer, 32 bytes]
// footer: magic "BRLMRES1", u64 start of the resource data (= size of the program proper),
//         u64 start of the directory, u32 directory size, u32 number of entries
// directory entry: u16 type, u16 key kind (0 id, 1 name), u32 id or name length,
//                  [name in UTF-8], u64 data offset (from the start of the resource data),
//                  u64 data size
// All numbers little-endian. Loaders of the program ignore what follows its last segment, so
// appending or replacing resources leaves it runnable. A file without the footer has no
// resources; a damaged container reads as none.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace config {

enum class ResourceType : std::uint16_t { Data = 10 };

// An integer id or a name; names compare without regard to case.
class ResourceKey {
public:
    static ResourceKey Id(std::uint16_t id);
    static ResourceKey Name(const QString& name);

    bool isName() const { return isName_; }
    std::uint16_t id() const { return id_; }
    const QString& name() const { return name_; }
    bool Matches(const ResourceKey& other) const;
    QString ToString() const;  // "#64832" or "INTER"

private:
    bool isName_ = false;
    std::uint16_t id_ = 0;
    QString name_;
};

struct Resource {
    ResourceType type = ResourceType::Data;
    ResourceKey key;
    QByteArray data;
};

// A whole program file held in memory: the program and its resources. Used by the tool that
// writes resources; the running program reads through LookUpResource instead.
class ResourceFile {
public:
    // Splits `bytes` into program and resources. A damaged container answers nothing.
    static std::optional<ResourceFile> FromBytes(const QByteArray& bytes);

    const QByteArray& program() const { return program_; }
    const std::vector<Resource>& resources() const { return resources_; }
    const Resource* Find(ResourceType type, const ResourceKey& key) const;
    // Replaces the resource of the same type and key in its place, or appends it.
    void Set(Resource resource);
    // The file as it is to be written: the program, then the container (none when empty).
    QByteArray Serialize() const;

private:
    QByteArray program_;
    std::vector<Resource> resources_;
};

// What a lookup in the resource file found.
struct ResourceLookup {
    enum class Status { Found, Absent, Unreadable };
    Status status = Status::Absent;
    QByteArray data;  // the resource's bytes when found
};

// Looks a resource up in the resource file (platform::ResourceFilePath()), reading the file as it
// is now. Thread-safe.
ResourceLookup LookUpResource(ResourceType type, const ResourceKey& key);

// True when `program` is an ELF file built with this resource reader (one of our programs).
bool IsResourceAwareProgram(const QByteArray& program);

}  // namespace config
