#include "config/image_pack.h"
#include "config/errors.h"
#include "config_test_support.h"
#include "platform/resources.h"
#include "support/qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using config::ImagePack;
using config_test::Png;
using config_test::Record;
using config_test::StorePayload;

// Images with ids -1 (4 x 3), 50 (2 x 2) and 50 again (5 x 1), the directory in that order.
QByteArray ThreeImagePayload() {
    const QByteArray a = Png(4, 3), b = Png(2, 2), c = Png(5, 1);
    return a + b + c + Record(-1, 0, 0) + Record(50, 0, static_cast<std::int32_t>(a.size())) +
           Record(50, 0, static_cast<std::int32_t>(a.size() + b.size()));
}

class PngPackTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetModulePath(dir.filePath(QStringLiteral("launcher"))); }
    void TearDown() override { platform::SetModulePath(QString()); }
    void WritePack(const QByteArray& stored) {
        config_test::WriteModule(dir.filePath(QStringLiteral("launcher")),
                                 {config_test::RcData(1, stored)});
    }
    QTemporaryDir dir;
};

QString ErrorOf(const ImagePack& pack, std::int32_t id) {
    QImage image;
    try {
        pack.GetImage(id, image);
    } catch (const config::ConfigError& error) {
        return error.message();
    }
    return {};
}

TEST_F(PngPackTest, NullPackHasNoImages) {
    const ImagePack pack;
    EXPECT_TRUE(pack.entries().empty());
    for (const std::int32_t id : {-1, 0, 1, 50}) {
        EXPECT_EQ(ErrorOf(pack, id), QStringLiteral("No such image!"));
    }
}

TEST_F(PngPackTest, LoadsTheDirectoryBackwardsAndTheLaterDuplicateWins) {
    WritePack(StorePayload(ThreeImagePayload()));
    ImagePack pack(config::ResourceKey::Id(1));
    ASSERT_EQ(pack.entries().size(), 3u);
    EXPECT_EQ(pack.entries()[0].id, 50);  // the last record first
    EXPECT_EQ(pack.entries()[2].id, -1);
    EXPECT_EQ(pack.entries()[2].offset, 0);

    QImage image;
    pack.GetImage(-1, image);
    EXPECT_EQ(image.size(), QSize(4, 3));
    pack.GetImage(50, image);
    EXPECT_EQ(image.size(), QSize(5, 1));  // the record nearer the end
    EXPECT_EQ(ErrorOf(pack, 51), QStringLiteral("No such image!"));

    pack.Load(config::ResourceKey::Id(1));
    EXPECT_EQ(pack.entries().size(), 3u);  // loading again replaces, never appends
    pack.Load(std::nullopt);               // null leaves the pack as it is
    EXPECT_EQ(pack.entries().size(), 3u);
}

TEST_F(PngPackTest, AnEntryThatIsNoPngFailsAtLookup) {
    const QByteArray junk("not a png at all");
    WritePack(StorePayload(junk + Png(1, 1) + Record(7, 0, 0) +
                           Record(8, 0, static_cast<std::int32_t>(junk.size()))));
    const ImagePack pack(config::ResourceKey::Id(1));
    EXPECT_FALSE(ErrorOf(pack, 7).isEmpty());
    EXPECT_NE(ErrorOf(pack, 7), QStringLiteral("No such image!"));
    EXPECT_TRUE(ErrorOf(pack, 8).isEmpty());
}

TEST(PngPackFormat, WriterProducesWhatTheFormatSays) {
    const QByteArray a = Png(4, 3), b = Png(2, 2);
    const QByteArray expected = StorePayload(
        a + b + Record(-1, static_cast<std::int32_t>(a.size()), 0) +
        Record(9, static_cast<std::int32_t>(b.size()), static_cast<std::int32_t>(a.size())));
    EXPECT_EQ(config::BuildPngPack({{-1, a}, {9, b}}), expected);
}

TEST(PngPackFormat, FlippingAnyStoredByteIsCaught) {
    const QByteArray stored = StorePayload(ThreeImagePayload());
    ASSERT_TRUE(std::holds_alternative<config::PackContents>(config::DecodePngPack(stored)));
    for (qsizetype i = 0; i < stored.size(); ++i) {
        for (const char flip : {'\x01', '\x80'}) {
            QByteArray bad = stored;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            ASSERT_TRUE(std::holds_alternative<QString>(config::DecodePngPack(bad)))
                << "byte " << i << " of " << stored.size();
        }
    }
}

TEST(PngPackFormat, MalformedPacksWithAGoodDigestAreRejected) {
    const QByteArray png = Png(2, 2);
    const auto at = [&png](int k) { return static_cast<std::int32_t>(png.size() * k); };
    const struct {
        const char* name;
        QByteArray stored;
    } rows[] = {
        {"shorter than the digest", QByteArray(19, '\0')},
        {"empty payload", StorePayload(QByteArray())},
        {"payload shorter than one record", StorePayload(QByteArray(11, '\0'))},
        {"records only, none of offset 0", StorePayload(Record(1, 0, 5) + Record(2, 0, 7))},
        {"offset past the images", StorePayload(png + Record(1, 0, 0) + Record(2, 0, at(1) + 1))},
        {"offset into the directory", StorePayload(png + Record(1, 0, 0) + Record(2, 0, at(1)))},
        {"negative offset", StorePayload(png + Record(1, 0, 0) + Record(2, 0, -4))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(std::holds_alternative<QString>(config::DecodePngPack(row.stored)));
    }
}

}  // namespace
