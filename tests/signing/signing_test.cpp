// Signed lists below the run: the text forms of key, signature and expiry, the checks a
// launcher makes on a list's bytes and entries, the publish tool's signing and its key files.

#include "publish/signing.h"
#include "engine/digest/sha256_digest.h"
#include "engine/list/list_signature.h"
#include "support/publish_fixture.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <pugixml.hpp>

#include <sys/stat.h>

namespace {

using engine::ListDigests;
using engine::ListKey;
using engine::SignatureFetch;
using publish::SigningKey;
using publish_testing::PublishFixture;
using publish_testing::ReadAll;

const QDateTime Now(QDate(2030, 6, 1), QTime(12, 0, 0), Qt::UTC);

// A key pair in a temporary folder of its own.
struct TestKey {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("publisher.pem"));
    SigningKey key = SigningKey::Generate(path);
};

SignatureFetch SignatureOf(const SigningKey& key, const QByteArray& list) {
    return SignatureFetch{true, engine::ListSignatureText(key.Sign(list)), {}};
}

TEST(ListKeyText, ReadsOnlyTheExactFormKeygenPrints) {
    const TestKey publisher;
    const QString text = publisher.key.PublicKeyText();
    ASSERT_EQ(engine::ParseListKey(text), publisher.key.PublicKey());
    const QString body = text.sliced(8);
    ASSERT_EQ(body.size(), 44);
    struct Row {
        const char* name;
        QString text;
    } rows[] = {
        {"empty", QString()},
        {"prefix only", QStringLiteral("ed25519:")},
        {"no prefix", body},
        {"prefix in capitals", QStringLiteral("ED25519:") + body},
        {"trailing line end", text + QLatin1Char('\n')},
        {"leading blank", QLatin1Char(' ') + text},
        {"padding missing", text.chopped(1)},
        {"31 bytes", QStringLiteral("ed25519:") + QByteArray(31, 'k').toBase64()},
        {"33 bytes", QStringLiteral("ed25519:") + QByteArray(33, 'k').toBase64()},
        {"not base64",
         QStringLiteral("ed25519:") + body.sliced(0, 20) + QLatin1Char('*') + body.sliced(21)},
        {"base64url alphabet", QStringLiteral("ed25519:") +
                                   QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(engine::ParseListKey(row.text)) << row.text.toStdString();
    }
}

TEST(ListSignatureText, AcceptsTheBase64FormWithATrailingLineEndOnly) {
    engine::ListSignature signature{};
    for (std::size_t i = 0; i < signature.size(); ++i) {
        signature[i] = static_cast<std::uint8_t>(i * 7);
    }
    const QByteArray text = engine::ListSignatureText(signature);
    EXPECT_EQ(text.size(), 89);
    EXPECT_EQ(engine::ParseListSignature(text), signature);
    EXPECT_EQ(engine::ParseListSignature(text.chopped(1) + "\r\n"), signature);
    EXPECT_EQ(engine::ParseListSignature(text.chopped(1)), signature);
    const QByteArray raw(reinterpret_cast<const char*>(signature.data()), 64);
    for (const QByteArray& bad :
         {QByteArray(), raw, " " + text, text.left(40) + "\n" + text.mid(40),
          QByteArray(63, 's').toBase64(), QByteArray(65, 's').toBase64()}) {
        EXPECT_FALSE(engine::ParseListSignature(bad)) << bad.toStdString();
    }
}

TEST(ListExpiry, IsReadStrictlyAsUtcToTheSecond) {
    const auto instant = engine::ParseListExpiry(QStringLiteral("2031-02-28T23:59:07Z"));
    ASSERT_TRUE(instant);
    EXPECT_EQ(*instant, QDateTime(QDate(2031, 2, 28), QTime(23, 59, 7), Qt::UTC));
    EXPECT_EQ(engine::ListExpiryText(*instant), QStringLiteral("2031-02-28T23:59:07Z"));
    for (const char* bad :
         {"", "2031-02-28", "2031-02-28T23:59:07", "2031-02-28T23:59:07z", "2031-02-28 23:59:07Z",
          "2031-02-28T23:59:07+00:00", "2031-02-28T23:59:07.5Z", "2031-02-29T00:00:00Z",
          "2031-13-01T00:00:00Z", "2031-01-01T24:00:00Z", "2031-01-01T00:60:00Z",
          " 2031-01-01T00:00:00Z", "2031-01-01T00:00:00Z ", "31-01-01T00:00:00Z", "tomorrow"}) {
        EXPECT_FALSE(engine::ParseListExpiry(QString::fromLatin1(bad))) << bad;
    }
}

// A signed list of two entries and a launcher, as the publish tool writes one.
QByteArray SampleList(const QString& expires = {}, const char* bSha = nullptr) {
    const QString a = engine::Sha256ToHex(engine::Sha256Of("a", 1));
    const QString b =
        bSha ? QString::fromLatin1(bSha) : engine::Sha256ToHex(engine::Sha256Of("b", 1));
    const QString self = engine::Sha256ToHex(engine::Sha256Of("self", 4));
    QString root = QStringLiteral("<files");
    if (!expires.isEmpty()) {
        root += QStringLiteral(" expires=\"%1\"").arg(expires);
    }
    return (root +
            QStringLiteral(">\n"
                           "  <self path=\"launcher\" hash=\"%1\" size=\"3\" sha256=\"%2\"/>\n"
                           "  <file path=\"a.txt\" hash=\"%1\" size=\"3\" timestamp=\"10\" "
                           "sha256=\"%3\"/>\n"
                           "  <critical path=\"Data\\b.bin\" hash=\"%1\" size=\"3\" "
                           "timestamp=\"2a\" sha256=\"%4\"/>\n"
                           "</files>\n")
                .arg(QString(32, QLatin1Char('0')), self, a, b))
        .toUtf8();
}

TEST(CheckSignedList, RefusesWhatASignedListMustNotLack) {
    const TestKey publisher;
    const ListKey key = publisher.key.PublicKey();
    struct Row {
        const char* name;
        QByteArray list;
        QString refusal;  // a part of the box text; empty: accepted
    } rows[] = {
        {"expires later", SampleList(QStringLiteral("2030-06-01T12:00:01Z")), {}},
        {"expires this second", SampleList(QStringLiteral("2030-06-01T12:00:00Z")),
         QStringLiteral("expired at 2030-06-01T12:00:00Z")},
        {"expiry not UTC", SampleList(QStringLiteral("2031-01-01T00:00:00+01:00")),
         QStringLiteral("expiry \"2031-01-01T00:00:00+01:00\" is malformed")},
        {"empty expiry", SampleList(QStringLiteral("")).replace("<files", "<files expires=\"\""),
         QStringLiteral("expiry \"\" is malformed")},
        {"an entry without sha256",
         SampleList().replace(QByteArray(" sha256=\"") +
                                  engine::Sha256ToHex(engine::Sha256Of("b", 1)).toLatin1() + '"',
                              ""),
         QStringLiteral("no valid SHA-256 digest for \"Data\\b.bin\"")},
        {"a sha256 of 63 digits",
         SampleList({}, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde"),
         QStringLiteral("no valid SHA-256 digest for \"Data\\b.bin\"")},
        {"no XML: left to the reader", QByteArray("<files"), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString refusal =
            engine::CheckSignedList(key, row.list, SignatureOf(publisher.key, row.list), Now,
                                    engine::ReadFileList(row.list));
        if (row.refusal.isEmpty()) {
            EXPECT_EQ(refusal, QString());
        } else {
            EXPECT_TRUE(refusal.contains(row.refusal)) << refusal.toStdString();
            EXPECT_TRUE(refusal.endsWith(QStringLiteral("The list was refused.")));
        }
    }

    SCOPED_TRACE("digests of a list that passes");
    const QByteArray list = SampleList();
    const engine::UpdateList read = engine::ReadFileList(list);
    const ListDigests& digests = read.digests;
    ASSERT_EQ(engine::CheckSignedList(key, list, SignatureOf(publisher.key, list), Now, read),
              QString());
    EXPECT_EQ(digests.self, engine::Sha256Of("self", 4));
    ASSERT_EQ(digests.entries.size(), 2u);
    EXPECT_EQ(digests.entries.at(QStringLiteral("Data\\b.bin")), engine::Sha256Of("b", 1));
}

TEST(AdmitSignedEntries, RefusesAnOlderListAndGivesEveryEntryItsDigest) {
    const TestKey publisher;
    const QByteArray list = SampleList();
    const engine::UpdateList read = engine::ReadFileList(list);
    const ListDigests& digests = read.digests;
    ASSERT_EQ(engine::CheckSignedList(publisher.key.PublicKey(), list,
                                      SignatureOf(publisher.key, list), Now, read),
              QString());
    for (const std::int64_t stored :
         {std::int64_t{0}, std::int64_t{0x29}, std::int64_t{0x2a}, std::int64_t{0x2b}}) {
        SCOPED_TRACE(stored);
        engine::UpdateList accepted = publish_testing::ReadAcceptedList(list);
        engine::FileSet& entries = accepted.entries;
        engine::File& self = accepted.selfEntry;
        const QString refusal = engine::AdmitSignedEntries(digests, entries, self, stored);
        if (stored > 0x2a) {
            EXPECT_TRUE(refusal.contains(QStringLiteral("newest time stamp 2a, applied 2b")))
                << refusal.toStdString();
            continue;
        }
        ASSERT_EQ(refusal, QString());
        ASSERT_EQ(entries.size(), 2u);
        for (const engine::File& entry : entries) {
            EXPECT_EQ(entry.sha256, digests.entries.at(entry.path)) << entry.path.toStdString();
        }
        EXPECT_EQ(self.sha256, engine::Sha256Of("self", 4));
    }
}

// --- The publish tool ---

class SignedPublishTest : public PublishFixture {
protected:
    TestKey publisher;

    publish::Options Signed(int expiresDays = 0) const {
        publish::Options options = Options();
        options.signKeyPath = publisher.path;
        options.expiresDays = expiresDays;
        return options;
    }
    QByteArray ListBytes() const { return ReadAll(OutputPath(QStringLiteral("files.xml"))); }
    QByteArray Signature() const { return ReadAll(OutputPath(QStringLiteral("files.xml.sig"))); }
};

TEST_F(SignedPublishTest, SignsTheExactListAndNamesEverySha256) {
    Write(QStringLiteral("bin/launcher"), "launcher v1");
    Write(QStringLiteral("Data/a.txt"), "a");
    Write(QStringLiteral("Data/big.bin"), publish_testing::RandomBytes(200000, 3));
    publish::Options options = Signed(30);
    options.selfPath = QStringLiteral("bin/launcher");
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const publish::Summary summary = Publish(options);
    EXPECT_EQ(summary.publicKey, publisher.key.PublicKeyText());

    const QByteArray list = ListBytes();
    const auto signature = engine::ParseListSignature(Signature());
    ASSERT_TRUE(signature);
    EXPECT_TRUE(engine::VerifyListSignature(publisher.key.PublicKey(), list, *signature));

    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(list.constData()));
    const pugi::xml_node root = document.document_element();
    const auto expires =
        engine::ParseListExpiry(QString::fromLatin1(root.attribute("expires").value()));
    ASSERT_TRUE(expires);
    EXPECT_EQ(summary.expires, QString::fromLatin1(root.attribute("expires").value()));
    EXPECT_GE(before.addDays(30).secsTo(*expires), -1);
    EXPECT_LE(before.addDays(30).secsTo(*expires), 60);
    int named = 0;
    for (const pugi::xml_node node : root.children()) {
        const QString path = QString::fromUtf8(node.attribute("path").value()).replace('\\', '/');
        const QByteArray content = ReadAll(SourcePath(path));
        EXPECT_EQ(engine::ParseSha256(node.attribute("sha256").value()),
                  engine::Sha256Of(content.constData(), static_cast<std::size_t>(content.size())))
            << path.toStdString();
        ++named;
    }
    EXPECT_EQ(named, 4);  // self and three entries
}

TEST_F(SignedPublishTest, PublishingAgainKeepsStampsAndAnUnsignedOneDropsTheSignature) {
    Write(QStringLiteral("a.txt"), "a");
    Write(QStringLiteral("b.txt"), "b");
    Publish(Signed());
    const auto earlier = ReadList();
    Write(QStringLiteral("b.txt"), "b changed");
    const publish::Summary second = Publish(Signed());
    EXPECT_EQ(second.unchanged, 1);
    EXPECT_EQ(second.written, 1);
    const auto later = ReadList();
    EXPECT_EQ(Find(later, QStringLiteral("a.txt"))->timestamp,
              Find(earlier, QStringLiteral("a.txt"))->timestamp);
    EXPECT_GT(Find(later, QStringLiteral("b.txt"))->timestamp,
              Find(earlier, QStringLiteral("b.txt"))->timestamp);
    // The sha256 of the unchanged file is there although it was only hashed, not compressed.
    EXPECT_TRUE(ListBytes().contains(engine::Sha256ToHex(engine::Sha256Of("a", 1)).toLatin1()));
    const auto signature = engine::ParseListSignature(Signature());
    ASSERT_TRUE(signature);
    EXPECT_TRUE(engine::VerifyListSignature(publisher.key.PublicKey(), ListBytes(), *signature));

    SCOPED_TRACE("unsigned again");
    Publish();
    EXPECT_FALSE(QFileInfo::exists(OutputPath(QStringLiteral("files.xml.sig"))));
    EXPECT_FALSE(ListBytes().contains("sha256="));
    EXPECT_FALSE(ListBytes().contains("expires="));
}

TEST_F(SignedPublishTest, RefusesBeforeWritingAnything) {
    Write(QStringLiteral("a.txt"), "a");
    QTemporaryDir keys;
    const QString garbage = keys.filePath(QStringLiteral("garbage.pem"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN PRIVATE KEY-----\nnonsense\n-----END PRIVATE KEY-----\n");
    }
    struct Row {
        const char* name;
        QString keyPath;
        int expiresDays;
        const char* message;
    } rows[] = {
        {"no such key file", keys.filePath(QStringLiteral("missing.pem")), 0,
         "Cannot read the signing key"},
        {"not a key", garbage, 0, "holds no Ed25519 private key"},
        {"expiry without a key", QString(), 7, "An expiry needs a signed list"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        publish::Options options = Options();
        options.signKeyPath = row.keyPath;
        options.expiresDays = row.expiresDays;
        try {
            Publish(options);
            ADD_FAILURE() << "published";
        } catch (const publish::PublishError& error) {
            EXPECT_TRUE(error.message().contains(QString::fromLatin1(row.message)))
                << error.message().toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(OutputPath()));
    }
}

TEST(Keygen, WritesAPrivateKeyOnlyTheOwnerReadsAndNeverReplacesOne) {
    const TestKey made;
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(made.path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(SigningKey::Load(made.path).PublicKeyText(), made.key.PublicKeyText());
    EXPECT_TRUE(made.key.PublicKeyText().startsWith(QStringLiteral("ed25519:")));

    const QByteArray before = ReadAll(made.path);
    EXPECT_THROW(SigningKey::Generate(made.path), publish::PublishError);
    EXPECT_EQ(ReadAll(made.path), before);
    EXPECT_NE(TestKey().key.PublicKeyText(), made.key.PublicKeyText());
}

}  // namespace
