/*
 * Builds small image packs by hand and checks how they decode, load and answer lookups. Payloads
 * are images followed by directory records, and StorePayload adds the digest. The fixture tests
 * write such a pack into a temporary program as resource 1, point the resource reader at that file
 * and go through ImagePack. The format tests need no file: they pass bytes straight to
 * DecodeImagePack or compare them with the output of BuildImagePack.
 */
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
    // The middle field is the image size, as the writer test below shows. It stays 0 here and the
    // images still load, so readers must not depend on it. Offsets count from the start of the
    // payload.
    return a + b + c + Record(-1, 0, 0) + Record(50, 0, static_cast<std::int32_t>(a.size())) +
           Record(50, 0, static_cast<std::int32_t>(a.size() + b.size()));
}

class ImagePackTest : public ::testing::Test {
protected:
    // The path is set before the file exists, so a test must call WritePack before it loads a
    // pack.
    void SetUp() override {
        platform::SetResourceFilePath(dir_.filePath(QStringLiteral("launcher")));
    }
    // The resource path outlives the fixture, so it is reset before the temporary folder goes
    // away.
    void TearDown() override { platform::SetResourceFilePath(QString()); }
    void WritePack(const QByteArray& stored) {
        config_test::WriteProgram(dir_.filePath(QStringLiteral("launcher")),
                                  {config_test::DataResource(1, stored)});
    }
    QTemporaryDir dir_;
};

// Gives the message of a failed lookup, or an empty string when the image was found. Exceptions of
// other types pass through and fail the test.
QString ErrorOf(const ImagePack& pack, std::int32_t id) {
    try {
        pack.Image(id);
    } catch (const config::ConfigError& error) {
        return error.message();
    }
    return {};
}

TEST_F(ImagePackTest, NullPackHasNoImages) {
    const ImagePack pack;
    EXPECT_TRUE(pack.entries().empty());
    // -1 and 50 are ids that real packs use; without a loaded pack they fail like the others.
    for (const std::int32_t id : {-1, 0, 1, 50}) {
        EXPECT_EQ(ErrorOf(pack, id), QStringLiteral("No such image!"));
    }
}

TEST_F(ImagePackTest, LoadsTheDirectoryBackwardsAndTheLaterDuplicateWins) {
    WritePack(StorePayload(ThreeImagePayload()));
    ImagePack pack(config::ResourceKey::Id(1));
    ASSERT_EQ(pack.entries().size(), 3u);
    // The directory is read from its end, so the stored order -1, 50, 50 becomes 50, 50, -1.
    EXPECT_EQ(pack.entries()[0].id, 50);  // the last record first
    EXPECT_EQ(pack.entries()[2].id, -1);
    EXPECT_EQ(pack.entries()[2].offset, 0);

    EXPECT_EQ(pack.Image(-1).size(), QSize(4, 3));
    EXPECT_EQ(pack.Image(50).size(), QSize(5, 1));  // the record nearer the end
    EXPECT_EQ(ErrorOf(pack, 51), QStringLiteral("No such image!"));

    pack.Load(config::ResourceKey::Id(1));
    EXPECT_EQ(pack.entries().size(), 3u);  // loading again replaces, never appends
    pack.Load(std::nullopt);               // null leaves the pack as it is
    EXPECT_EQ(pack.entries().size(), 3u);
}

TEST_F(ImagePackTest, AnEntryThatIsNoPngFailsAtLookup) {
    // The text is 16 bytes long, so the valid picture of id 8 starts at offset 16.
    const QByteArray junk("not a png at all");
    WritePack(StorePayload(junk + Png(1, 1) + Record(7, 0, 0) +
                           Record(8, 0, static_cast<std::int32_t>(junk.size()))));
    // Loading succeeds because digest and directory are good. The picture data is judged at
    // lookup, so one bad image leaves its neighbour usable.
    const ImagePack pack(config::ResourceKey::Id(1));
    EXPECT_FALSE(ErrorOf(pack, 7).isEmpty());
    EXPECT_NE(ErrorOf(pack, 7), QStringLiteral("No such image!"));
    EXPECT_TRUE(ErrorOf(pack, 8).isEmpty());
}

TEST(ImagePackFormat, WriterProducesWhatTheFormatSays) {
    const QByteArray a = Png(4, 3), b = Png(2, 2);
    const QByteArray expected = StorePayload(
        a + b + Record(-1, static_cast<std::int32_t>(a.size()), 0) +
        Record(9, static_cast<std::int32_t>(b.size()), static_cast<std::int32_t>(a.size())));
    // The whole stored form is compared, digest included. Unlike the packs built by hand above,
    // the writer must fill in the real sizes.
    EXPECT_EQ(config::BuildImagePack({{-1, a}, {9, b}}), expected);
}

TEST(ImagePackFormat, FlippingAnyStoredByteIsCaught) {
    const QByteArray stored = StorePayload(ThreeImagePayload());
    ASSERT_TRUE(std::holds_alternative<config::PackContents>(config::DecodeImagePack(stored)));
    for (qsizetype i = 0; i < stored.size(); ++i) {
        // The lowest and the highest bit of the byte, one at a time, in payload and digest alike.
        for (const char flip : {'\x01', '\x80'}) {
            QByteArray bad = stored;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            const auto decoded = config::DecodeImagePack(bad);
            ASSERT_TRUE(std::holds_alternative<config::PackDefect>(decoded))
                << "byte " << i << " of " << stored.size();
            // The digest is checked before the directory, so even a flipped offset must be
            // reported as a digest mismatch.
            EXPECT_EQ(std::get<config::PackDefect>(decoded).kind,
                      config::PackDefect::Kind::DigestMismatch);
        }
    }
}

TEST(ImagePackFormat, MalformedPacksWithAGoodDigestAreRejected) {
    const QByteArray png = Png(2, 2);
    // The length of k pictures. With one picture stored, at(1) is the first byte of the directory,
    // the lowest offset that is already outside the images.
    const auto at = [&png](int k) { return static_cast<std::int32_t>(png.size() * k); };
    using Kind = config::PackDefect::Kind;
    // Apart from the first row, which has no room for a digest, StorePayload gives these packs a
    // matching one, so decoding gets as far as the directory.
    const struct {
        const char* name;
        QByteArray stored;
        // For an image outside the bounds, the second value is the id of the offending record.
        config::PackDefect defect;
        const char* description;
    } rows[] = {
        {"shorter than the digest",
         QByteArray(19, '\0'),
         {Kind::TooShort},
         "the pack is shorter than its digest"},
        {"empty payload",
         StorePayload(QByteArray()),
         {Kind::NoDirectory},
         "the pack has no directory"},
        {"payload shorter than one record",
         StorePayload(QByteArray(11, '\0')),
         {Kind::NoDirectory},
         "the pack has no directory"},
        {"records only, none of offset 0",
         StorePayload(Record(1, 0, 5) + Record(2, 0, 7)),
         {Kind::NoFirstRecord},
         "the directory has no first record"},
        {"offset past the images",
         StorePayload(png + Record(1, 0, 0) + Record(2, 0, at(1) + 1)),
         {Kind::ImageOutside, 2},
         "image 2 lies outside the images"},
        {"offset into the directory",
         StorePayload(png + Record(1, 0, 0) + Record(2, 0, at(1))),
         {Kind::ImageOutside, 2},
         "image 2 lies outside the images"},
        {"negative offset",
         StorePayload(png + Record(1, 0, 0) + Record(2, 0, -4)),
         {Kind::ImageOutside, 2},
         "image 2 lies outside the images"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto decoded = config::DecodeImagePack(row.stored);
        ASSERT_TRUE(std::holds_alternative<config::PackDefect>(decoded));
        EXPECT_EQ(std::get<config::PackDefect>(decoded), row.defect);
        EXPECT_EQ(config::DescribePackDefect(std::get<config::PackDefect>(decoded)),
                  QString::fromLatin1(row.description));
    }
}

}  // namespace
