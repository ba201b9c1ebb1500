/*
 * Builds test data byte by byte and runs programs, handing back what they printed. The byte
 * builders return plain arrays that DataResource can wrap and WriteProgram can store; PlainBlock's
 * result is in the form Scramble takes. The container itself is written by config::ResourceFile.
 * The file helpers report failures through GoogleTest, and a failed ASSERT leaves only the helper,
 * so the caller runs on unless it checks for it.
 */
#include "config_test_support.h"

#include "config/settings.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <openssl/sha.h>

namespace config_test {

void WriteProgram(const QString& path, const std::vector<config::Resource>& resources) {
    std::optional<config::ResourceFile> file =
        config::ResourceFile::FromBytes(QByteArray("#!not really a program\n"));
    ASSERT_TRUE(file);
    for (const config::Resource& resource : resources) {
        file->Set(resource);
    }
    WriteAll(path, file->Serialize());
}

config::Resource DataResource(std::uint16_t id, const QByteArray& data) {
    return config::Resource{config::ResourceType::Data, config::ResourceKey::Id(id), data};
}

config::Resource DataResource(const QString& name, const QByteArray& data) {
    return config::Resource{config::ResourceType::Data, config::ResourceKey::Name(name), data};
}

QByteArray PlainBlock(const QStringList& fields) {
    QByteArray block;
    for (const QString& field : fields) {
        // The count is in UTF-16 units, not bytes, low byte first: "AB" becomes 02 00 41 00 42 00.
        // A field must stay within 65535 units to fit it.
        const auto n = static_cast<std::uint16_t>(field.size());
        block.append(static_cast<char>(n & 0xFF)).append(static_cast<char>(n >> 8));
        for (const QChar c : field) {
            block.append(static_cast<char>(c.unicode() & 0xFF));
            block.append(static_cast<char>(c.unicode() >> 8));
        }
    }
    return block;
}

QByteArray Scramble(const QByteArray& plain) {
    QByteArray out = plain;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // XOR undoes itself, so a second pass over the result gives the plain bytes back.
        out[i] =
            static_cast<char>(out[i] ^ config::SettingsMask[static_cast<std::size_t>(i % 512)]);
    }
    return out;
}

QByteArray Png(int w, int h, std::uint32_t argb) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(argb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray Record(std::int32_t id, std::int32_t aux, std::int32_t offset) {
    QByteArray out;
    for (const std::int32_t v : {id, aux, offset}) {
        // Going through unsigned gives negative values their two's complement bytes, low byte
        // first: -1 becomes FF FF FF FF.
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) {
            out.append(static_cast<char>((u >> (8 * i)) & 0xFF));
        }
    }
    return out;
}

QByteArray StorePayload(const QByteArray& payload) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    // The digest is taken before the XOR, so a reader takes the last 20 bytes, unmasks the rest
    // with them and can then check the hash. Byte 20 uses digest[0] again; an empty payload yields
    // the digest alone.
    SHA1(reinterpret_cast<const unsigned char*>(payload.constData()),
         static_cast<std::size_t>(payload.size()), digest);
    QByteArray out = payload;
    for (qsizetype i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>(out[i] ^ digest[i % 20]);
    }
    out.append(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH);
    return out;
}

ProcessResult RunProgram(const QString& program, const QStringList& arguments,
                         const QStringList& environment) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets a Qt GUI program start without a display. The caller's pairs go in afterwards, so they
    // can override both defaults.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    for (const QString& pair : environment) {
        // Splits at the first '=' only: "A=b=c" sets A to "b=c".
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    }
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    ProcessResult result;
    // A failed start, a crash or 60 seconds without an end all return exitCode -1 with empty
    // output.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // EXPECT, because ASSERT needs a function returning void; after a failed open the result is
    // empty.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace config_test
