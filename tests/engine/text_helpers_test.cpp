// The small readers every part of the engine shares: header lines, hexadecimal digits, byte-order
// marks, and the one digest over the library.

#include "engine/digest/hex_text.h"
#include "engine/digest/message_digest.h"
#include "engine/list/byte_order_mark.h"
#include "engine/net/http_header.h"
#include "engine/net/transfer_speed.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(HeaderValue, NamesMatchWithoutRegardToCase) {
    const struct Row {
        const char* line;
        std::optional<std::string> value;
    } rows[] = {
        {"Content-Length: 42\r\n", "42\r\n"},
        {"content-length:42\r\n", "42\r\n"},  // HTTP/2 sends lower case
        {"CONTENT-LENGTH: \t7", "7"},
        {"X-Content-Length: 5\r\n", std::nullopt},
        {"Content-Type: text/xml\r\n", std::nullopt},
        {"Content-Lengt", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const auto value = engine::HeaderValue(row.line, "content-length:");
        ASSERT_EQ(value.has_value(), row.value.has_value());
        if (value) {
            EXPECT_EQ(std::string(*value), *row.value);
        }
    }
}

TEST(ReadHexBytes, ReadsEitherCaseAndRefusesAnythingElse) {
    std::uint8_t bytes[2] = {};
    EXPECT_TRUE(engine::ReadHexBytes("aB0f", bytes, 2));
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0x0F);
    EXPECT_TRUE(engine::ReadHexBytes("00ffXYZ", bytes, 2)) << "only the first digits count";
    EXPECT_FALSE(engine::ReadHexBytes("00f", bytes, 2));
    EXPECT_FALSE(engine::ReadHexBytes("0g00", bytes, 2));
    EXPECT_FALSE(engine::ReadHexBytes(" 000", bytes, 2));
}

TEST(DetectByteOrderMark, NamesTheEncodingAndTheMarksLength) {
    EXPECT_EQ(engine::DetectByteOrderMark("\xEF\xBB\xBFx").length, 3);
    EXPECT_EQ(engine::DetectByteOrderMark("\xFF\xFEx").encoding, QStringConverter::Utf16LE);
    EXPECT_EQ(engine::DetectByteOrderMark("\xFE\xFFx").encoding, QStringConverter::Utf16BE);
    EXPECT_EQ(engine::DetectByteOrderMark("\xEF\xBB").length, 0);
    EXPECT_EQ(engine::DetectByteOrderMark("<files/>").encoding, QStringConverter::Utf8);
}

TEST(MessageDigest, BothAlgorithmsAgreeWithAnotherImplementation) {
    const QByteArray data = QByteArray("launcher ").repeated(1000);
    for (const auto& [algorithm, reference] :
         {std::pair{engine::DigestAlgorithm::MD5, QCryptographicHash::Md5},
          std::pair{engine::DigestAlgorithm::SHA256, QCryptographicHash::Sha256}}) {
        engine::MessageDigest digest(algorithm);
        // Fed in two pieces, after a start that drops what came before.
        digest.Start();
        digest.Update("junk", 4);
        digest.Start();
        digest.Update(data.constData(), 10);
        digest.Update(data.constData() + 10, static_cast<std::size_t>(data.size()) - 10);
        const auto bytes = [](const auto& array) {
            return QByteArray(reinterpret_cast<const char*>(array.data()),
                              static_cast<qsizetype>(array.size()));
        };
        const QByteArray out = algorithm == engine::DigestAlgorithm::MD5
                                   ? bytes(digest.Finish<16>())
                                   : bytes(digest.Finish<32>());
        EXPECT_EQ(out.toHex(), QCryptographicHash::hash(data, reference).toHex());
    }
}

}  // namespace

// The interval rate waits for more than a second, then counts from where the last one ended;
// forgetting the bytes keeps the interval's start.
TEST(TransferSpeed, AverageAndIntervalsOverOneClock) {
    using std::chrono::milliseconds;
    const engine::TransferSpeed::TimePoint t0{};
    engine::TransferSpeed speed;
    speed.Start(t0);
    EXPECT_DOUBLE_EQ(speed.Average(3000, t0 + milliseconds(1500)), 2000.0);
    struct Step {
        int ms;
        std::int64_t bytes;
        std::optional<double> rate;
    };
    const Step steps[] = {
        {500, 100, std::nullopt},   // too soon
        {1000, 200, std::nullopt},  // exactly one second is not more than one
        {2000, 4000, 2000.0},       // 4000 bytes over 2 s
        {2500, 5000, std::nullopt},
        {4000, 7000, 1500.0},  // 3000 bytes over 2 s since the last rate
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.ms);
        EXPECT_EQ(speed.Interval(step.bytes, t0 + milliseconds(step.ms)), step.rate);
    }
    speed.ForgetBytes();
    EXPECT_EQ(speed.Interval(3000, t0 + milliseconds(6000)), 1500.0);
}
