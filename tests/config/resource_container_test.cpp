/*
 * Checks how resources are stored behind a program's bytes and read back. Most tests build a
 * container in memory with Set and Serialize, read it through FromBytes and compare program, order
 * and data; one damages or cuts a good container. The lookup test works on real files through a
 * process-wide path, which it has to put back at the end.
 */
#include "config/resource_container.h"
#include "config_test_support.h"
#include "platform/resources.h"
#include "support/qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using config::ResourceFile;
using config::ResourceKey;
using config::ResourceLookup;
using config::ResourceType;
using config_test::DataResource;

// The length is given because the bytes contain zeros, where a plain C string would end: 1 + 17 +
// 3 bytes, and the literal's closing zero makes 22. The first byte has its own literal, since \x7f
// followed by E would be read as one longer hex escape.
const QByteArray Program = QByteArray(
    "\x7f"
    "ELF program bytes\0\1\2",
    22);

ResourceFile WithResources(const std::vector<config::Resource>& resources) {
    // The unchecked dereference relies on bytes without a container reading as all program, which
    // FileWithoutContainerIsAllProgram checks.
    ResourceFile file = *ResourceFile::FromBytes(Program);
    for (const config::Resource& resource : resources) {
        file.Set(resource);
    }
    return file;
}

TEST(ResourceContainer, RoundTripKeepsProgramAndEveryResource) {
    const ResourceFile file =
        WithResources({DataResource(64832, "settings"), DataResource(1, QByteArray(1000, 'p')),
                       DataResource(QStringLiteral("INTER"), "font"), DataResource(7, "")});
    const QByteArray bytes = file.Serialize();
    ASSERT_TRUE(bytes.startsWith(Program));

    const std::optional<ResourceFile> read = ResourceFile::FromBytes(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->program(), Program);
    ASSERT_EQ(read->resources().size(), 4u);
    EXPECT_EQ(read->Find(ResourceType::Data, ResourceKey::Id(64832))->data, "settings");
    EXPECT_EQ(read->Find(ResourceType::Data, ResourceKey::Id(1))->data, QByteArray(1000, 'p'));
    EXPECT_EQ(read->Find(ResourceType::Data, ResourceKey::Id(7))->data, "");
    // Names compare without regard to case; an id never matches a name.
    EXPECT_EQ(read->Find(ResourceType::Data, ResourceKey::Name(QStringLiteral("Inter")))->data,
              "font");
    EXPECT_EQ(read->Find(ResourceType::Data, ResourceKey::Id(2)), nullptr);
    // Writing what was read gives the same bytes, so order and layout survive a read and a write.
    EXPECT_EQ(read->Serialize(), bytes);
}

TEST(ResourceContainer, ReplacingOneResourceLeavesTheOthersAlone) {
    ResourceFile file =
        WithResources({DataResource(64832, "old settings"), DataResource(1, "pack")});
    ResourceFile again = *ResourceFile::FromBytes(file.Serialize());
    again.Set(DataResource(64832, "new, longer settings block"));
    again.Set(DataResource(QStringLiteral("inter"), "font"));
    const ResourceFile read = *ResourceFile::FromBytes(again.Serialize());
    ASSERT_EQ(read.resources().size(), 3u);
    // The replaced resource keeps index 0 although its data grew from 12 to 26 bytes.
    EXPECT_EQ(read.resources()[0].data, "new, longer settings block");
    EXPECT_EQ(read.resources()[1].data, "pack");
    EXPECT_EQ(read.program(), Program);
    // Replacing by another spelling of a name keeps one resource.
    again.Set(DataResource(QStringLiteral("INTER"), "font 2"));
    EXPECT_EQ(ResourceFile::FromBytes(again.Serialize())->resources().size(), 3u);
}

TEST(ResourceContainer, FileWithoutContainerIsAllProgram) {
    // The three inputs are empty, shorter than a 32-byte footer, and long enough for a footer but
    // without one.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("short"), QByteArray(4096, 'x')}) {
        const std::optional<ResourceFile> read = ResourceFile::FromBytes(bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->program(), bytes);
        EXPECT_TRUE(read->resources().empty());
        EXPECT_EQ(read->Serialize(), bytes);
    }
}

TEST(ResourceContainer, DamagedContainerReadsAsNone) {
    const QByteArray good =
        WithResources({DataResource(1, "pack data"), DataResource(QStringLiteral("INTER"), "font")})
            .Serialize();
    // The offsets follow the layout: program, data blocks, directory, then 32 bytes of footer at
    // the very end.
    const qsizetype footer = good.size() - 32;
    const qsizetype directory = Program.size() + 9 + 4;  // after both data blocks
    struct Row {
        const char* name;
        qsizetype at;  // byte to change
        char value;
    };
    // Numbers are little-endian, so the last offsets in a field hit its top bytes: value 1 at
    // footer + 24 + 3 raises the directory size by 1 << 24, or 16777216.
    const Row rows[] = {
        {"data start after the directory", footer + 8 + 7, '\x7f'},
        {"directory start beyond the file", footer + 16 + 6, '\x01'},
        {"directory size too large", footer + 24 + 3, '\x01'},
        {"entry count too large", footer + 28 + 3, '\x01'},
        {"unknown key kind", directory + 2, '\x05'},
        {"data size beyond the data", directory + 16 + 7, '\x01'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray bad = good;
        bad[row.at] = row.value;
        EXPECT_FALSE(ResourceFile::FromBytes(bad));
    }
    // Cut anywhere inside the container: never a crash, never a resource from outside.
    for (qsizetype cut = Program.size(); cut < good.size(); ++cut) {
        const std::optional<ResourceFile> read = ResourceFile::FromBytes(good.left(cut));
        // Refusing the file and reading it as a plain program are both accepted; at the first cut
        // nothing of the container is left.
        if (read) {
            EXPECT_TRUE(read->resources().empty()) << cut;
        }
    }
}

TEST(ResourceContainer, ModuleLookupReadsTheChosenFileAsItIsNow) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("module"));
    config_test::WriteProgram(path, {DataResource(64832, "first")});
    platform::SetResourceFilePath(path);
    ResourceLookup found = config::LookUpResource(ResourceType::Data, ResourceKey::Id(64832));
    EXPECT_EQ(found.status, ResourceLookup::Status::Found);
    EXPECT_EQ(found.data, "first");
    EXPECT_EQ(config::LookUpResource(ResourceType::Data, ResourceKey::Id(1)).status,
              ResourceLookup::Status::Absent);

    // The path isn't set again, so this shows that a lookup reads the file afresh instead of
    // keeping its first contents.
    config_test::WriteProgram(path, {DataResource(64832, "second")});
    EXPECT_EQ(config::LookUpResource(ResourceType::Data, ResourceKey::Id(64832)).data, "second");

    platform::SetResourceFilePath(dir.filePath(QStringLiteral("missing")));
    EXPECT_EQ(config::LookUpResource(ResourceType::Data, ResourceKey::Id(64832)).status,
              ResourceLookup::Status::Absent);
    // Without this, later tests in the process would look into the deleted temporary folder.
    platform::SetResourceFilePath(QString());
}

TEST(ResourceContainer, OnlyOurProgramsCountAsOurs) {
    EXPECT_TRUE(config::IsResourceAwareProgram(
        config_test::ReadAll(QStringLiteral(CONFIG_PROBE)).left(1 << 30)));
    EXPECT_FALSE(config::IsResourceAwareProgram(config_test::ReadAll(QStringLiteral("/bin/true"))));
    EXPECT_FALSE(config::IsResourceAwareProgram("BRELMAR-RESOURCE-READER/1 but no ELF header"));
}

}  // namespace
