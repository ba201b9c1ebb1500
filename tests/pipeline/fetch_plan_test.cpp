// The pure parts of the fetch step: batches, the bulk request body, the single-file address,
// the server's "Missing" answer, and when a bulk request is asked again.
#include "engine/net/fetch_plan.h"
#include "support/qt_printers.h"

#include <bzlib.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using engine::Batch;
using engine::BulkNext;
using engine::File;

constexpr std::int64_t MiB = 1 << 20;

// Gives each entry only a path and a size, then closes the list with engine::endMarker, so three
// sizes make four elements. Loops over real entries therefore stop one short of size().
std::vector<File> Sized(const std::vector<std::int64_t>& sizes) {
    std::vector<File> entries;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        File entry;
        entry.path = QStringLiteral("Data\\f%1.bin").arg(i);
        entry.size = sizes[i];
        entries.push_back(entry);
    }
    entries.push_back(engine::endMarker);
    return entries;
}

// The output buffer holds 1 MiB, so a larger original would fail the BZ_OK expectation. The length
// goes in as the capacity and comes back as the number of bytes written, which the resize then
// cuts to. The const_cast is there because bzlib takes its source as a plain char*.
std::string Decompress(const std::string& compressed) {
    std::string out(1 << 20, '\0');
    unsigned length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(compressed.data()),
                                         static_cast<unsigned>(compressed.size()), 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

// The bound is 9 * 1048576 = 9437184 bytes. An entry of exactly that size still goes into a bulk
// request, and one byte more makes it a single fetch.
TEST(FetchPlan, LargeEntriesAreFetchedSingly) {
    File entry;
    entry.size = 9437184;
    EXPECT_FALSE(engine::IsSingleFetch(entry));
    entry.size = 9437185;
    EXPECT_TRUE(engine::IsSingleFetch(entry));
}

// Batches are half-open index ranges, and one closes with the entry that takes its sum above 18
// MiB. With entries of 8 MiB the sums run 8, 16, 24, so the third closes {0, 3}. With 9 + 9 MiB
// the sum only equals the limit, so the following 1-byte entry still joins and closes the batch.
TEST(FetchPlan, BatchesCloseWithTheEntryThatCrossesTheLimit) {
    struct Row {
        const char* name;
        std::vector<std::int64_t> sizes;
        std::vector<Batch> batches;
    };
    const Row rows[] = {
        {"10 MiB of small entries in one request", {4 * MiB, 3 * MiB, 2 * MiB, MiB}, {{0, 4}}},
        {"8 MiB each: three, then the rest",
         {8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB},
         {{0, 3}, {3, 5}}},
        {"exactly the limit does not close a batch", {9 * MiB, 9 * MiB, 1, 5}, {{0, 3}, {3, 4}}},
        {"one entry", {5}, {{0, 1}}},
        {"the limit plus one byte closes it", {18 * MiB + 1, 1}, {{0, 1}, {1, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<File> entries = Sized(row.sizes);
        std::vector<Batch> batches;
        // The condition leaves out the end marker. The index moves only to the returned end, so
        // NextBatch has to return an end beyond its start for this loop to finish.
        for (std::size_t i = 0; i + 1 < entries.size();) {
            batches.push_back(engine::NextBatch(entries, i));
            i = batches.back().end;
        }
        EXPECT_EQ(batches, row.batches);
    }
    // A batch may begin anywhere, as when it is asked again from the entry that waits.
    EXPECT_EQ(engine::NextBatch(Sized({8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB}), 2),
              (Batch{2, 5}));
}

// Checks the body from outside in: the "files=" prefix, the escaping of each byte, then the bz2
// stream, which must unpack to the names joined by '*', each with ".bz2" added and in UTF-8.
TEST(FetchPlan, BulkBodyCarriesTheCompressedEscapedNameList) {
    std::vector<File> entries = Sized({1, 2, 3});
    entries[0].path = QStringLiteral("Data\\a.bin");
    entries[1].path = QStringLiteral("Data\\b.bin");
    entries[2].path = QStringLiteral("Mapy\\Łódź zima.map");
    QStringList tooLong;
    EXPECT_EQ(engine::BulkNameList(entries, {0, 2}, tooLong), "Data\\a.bin.bz2*Data\\b.bin.bz2");

    const std::string body = engine::BulkRequestBody(entries, {0, 3}, tooLong);
    EXPECT_TRUE(tooLong.isEmpty());
    ASSERT_EQ(body.rfind("files=", 0), 0u);
    const std::string value = body.substr(6);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '%') {
            // Both hex digits must exist before they are read. The assertion ends the test at a
            // cut-off escape instead of indexing past the value.
            ASSERT_LE(i + 2, value.size() - 1);
            for (const char h : {value[i + 1], value[i + 2]}) {
                EXPECT_TRUE((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F')) << value;
            }
            // Skips the two digits, and the loop's own increment steps past the '%': for "%2B" at
            // 0, i becomes 2 and then 3.
            i += 2;
        } else {
            // The cast matters because std::isalnum is undefined for negative values, which a
            // plain char above 0x7f can have.
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                        c == '_' || c == '~')
                << "unescaped byte " << int(c);
        }
    }
    int length = 0;
    // Compressed data may hold zero bytes, so the string is built from the returned length and not
    // from a terminator. It is copied before curl_free releases the buffer.
    char* raw = curl_easy_unescape(nullptr, value.data(), static_cast<int>(value.size()), &length);
    const std::string compressed(raw, static_cast<std::size_t>(length));
    curl_free(raw);
    EXPECT_EQ(Decompress(compressed),
              "Data\\a.bin.bz2*Data\\b.bin.bz2*" +
                  QStringLiteral("Mapy\\Łódź zima.map.bz2").toUtf8().toStdString());
}

TEST(FetchPlan, Bz2CompressMakesOneStreamOfTheLibrary) {
    // The empty input must still give a complete stream, and the run of zero bytes shows that the
    // length, not a terminator, decides how much is compressed.
    const std::string inputs[] = {"", "x", std::string(300000, 'a'), std::string(5000, '\0')};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.size());
        const std::string out = engine::Bz2Compress(input, 9, 0, 0);
        // A bzip2 stream begins with "BZh" and the block size digit, so level 9 shows as "BZh9"
        // and level 1 as "BZh1".
        EXPECT_EQ(out.substr(0, 4), "BZh9");
        EXPECT_EQ(Decompress(out), input);
        EXPECT_EQ(engine::Bz2Compress(input, 1, 0, 0).substr(0, 4), "BZh1");
    }
}

// Both separators become "/" and stay unescaped, while the rest of the name is escaped as UTF-8
// bytes: "ü" becomes %C3%BC. An unescaped '?' or '#' would end the path and begin a query or
// fragment, and a bare '%' would read as an escape.
TEST(FetchPlan, SingleAddressEscapesTheNameButKeepsItsFolders) {
    const QString base = QStringLiteral("https://example.org/up/");
    struct Row {
        const char* path;
        const char* address;
    };
    const Row rows[] = {
        {"Data\\My File.bin", "https://example.org/up/Data/My%20File.bin.bz2"},
        {"a.bin", "https://example.org/up/a.bin.bz2"},
        {"Data/Sub\\x+y%z.bin", "https://example.org/up/Data/Sub/x%2By%25z.bin.bz2"},
        {"Dźwięk\\ü.ogg", "https://example.org/up/D%C5%BAwi%C4%99k/%C3%BC.ogg.bz2"},
        {"What?#.bin", "https://example.org/up/What%3F%23.bin.bz2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        QStringList tooLong;
        EXPECT_EQ(engine::SingleFetchAddress(base, QString::fromUtf8(row.path), tooLong),
                  row.address);
        EXPECT_TRUE(tooLong.isEmpty());
    }
}

// Eight characters go from the front, whether the eighth is a space or a colon, and the four of
// ".bz2" from the end. "Missing abcd" leaves "abcd", which the second cut empties, and shorter
// answers give an empty name too. Text that does not begin with "Missing" comes back unchanged.
TEST(FetchPlan, MissingAnswersAreCutToTheName) {
    struct Row {
        const char* reply;
        const char* trimmed;
    };
    const Row rows[] = {
        {"Missing Data\\x.bin.bz2", "Data\\x.bin"},
        {"Missing:Data\\x.bin.bz2", "Data\\x.bin"},
        {"Missing", ""},
        {"Missing a", ""},
        {"Missing abcd", ""},
        {"Not found", "Not found"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        EXPECT_EQ(engine::TrimMissingReply(QString::fromUtf8(row.reply)), row.trimmed);
    }
    EXPECT_EQ(engine::BulkFailureText(QStringLiteral("Missing Data\\x.bin.bz2"),
                                      QStringLiteral("Paths are case-sensitive.")),
              "Data\\x.bin\nPaths are case-sensitive.");
    // The hint belongs to a "Missing" answer only.
    EXPECT_EQ(engine::BulkFailureText(QStringLiteral("Service unavailable."),
                                      QStringLiteral("Paths are case-sensitive.")),
              "Service unavailable.");
}

// The waiting index is the first entry not yet complete, so 5, the batch's end, means that all of
// {2, 5} arrived. A reply that stops earlier is asked again unless the same entry was the last one
// asked again. A failed transfer without a text reply fails at once.
TEST(FetchPlan, ABulkReplyIsAskedAgainOnceFromTheEntryThatWaits) {
    const Batch batch{2, 5};
    struct Step {
        bool transferOk;
        bool textReply;
        std::size_t waiting;
        BulkNext next;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"complete reply", {{true, false, 5, BulkNext::NextBatch}}},
        {"text at the first name, twice",
         {{false, true, 2, BulkNext::AskAgain}, {false, true, 2, BulkNext::Fail}}},
        {"text after two files, then the rest arrives",
         {{false, true, 4, BulkNext::AskAgain}, {true, false, 5, BulkNext::NextBatch}}},
        {"text at two different entries",
         {{false, true, 2, BulkNext::AskAgain},
          {false, true, 3, BulkNext::AskAgain},
          {false, true, 3, BulkNext::Fail}}},
        {"reply ended early without an error, twice",
         {{true, false, 3, BulkNext::AskAgain}, {true, false, 3, BulkNext::Fail}}},
        {"ended early, then text at the same entry",
         {{true, false, 3, BulkNext::AskAgain}, {false, true, 3, BulkNext::Fail}}},
        {"transport error", {{false, false, 3, BulkNext::Fail}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts empty for each row and is carried through its steps. The test never assigns it,
        // so JudgeBulkReply has to record the entry itself for a second stop at that entry to give
        // Fail.
        std::optional<std::size_t> lastAskedAgain;
        for (const Step& step : row.steps) {
            EXPECT_EQ(engine::JudgeBulkReply(step.transferOk, step.textReply, step.waiting, batch,
                                             lastAskedAgain),
                      step.next);
        }
    }
}

}  // namespace
