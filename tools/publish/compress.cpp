#include "publish/compress.h"

#include "publish/block_compress.h"

#include "engine/digest/md5_digest.h"
#include "engine/digest/sha256_digest.h"
#include "platform/files.h"

#include <cstring>
#include <vector>

namespace publish {

namespace {

// Large reads: a large file is read on one thread while every core compresses it.
constexpr std::size_t ReadSize = 1 << 20;
// A large file goes to the disk as it grows, so the flush at its end waits for the last part
// only rather than for all of it after the compression.
constexpr std::int64_t SyncEvery = std::int64_t{32} << 20;

QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void Fail(const QString& path, const QString& what, int error) {
    throw PublishError(QStringLiteral("Cannot %1 \"%2\": %3.").arg(what, path, ErrorText(error)));
}

// Feeds every block of the file to `consume`.
template <typename Consume>
void ReadBlocks(const QString& location, const QString& path, Consume&& consume) {
    platform::FileHandle source = platform::FileHandle::OpenRead(location);
    if (!source.valid()) {
        Fail(path, QStringLiteral("read"), source.error());
    }
    std::vector<char> buffer(ReadSize);
    for (;;) {
        const std::ptrdiff_t got = source.Read(buffer.data(), buffer.size());
        if (got < 0) {
            Fail(path, QStringLiteral("read"), source.error());
        }
        if (got == 0) {
            return;
        }
        consume(buffer.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace

engine::Digest HashSource(const QString& location, const QString& path, engine::Sha256* sha256) {
    engine::Md5Digest md5;
    md5.Start();
    engine::Sha256Digest sha;
    if (sha256 != nullptr) {
        sha.Start();
    }
    ReadBlocks(location, path, [&](const char* data, std::size_t size) {
        md5.Update(data, size);
        sha.Update(data, size);
    });
    if (sha256 != nullptr) {
        *sha256 = sha.Finish();
    }
    return md5.Finish();
}

Compressed CompressToTemp(const QString& location, const QString& path, const QString& folder,
                          bool withSha256) {
    platform::FileHandle target = platform::FileHandle::CreateUnique(folder, TempPrefix);
    if (!target.valid()) {
        Fail(folder, QStringLiteral("write into"), target.error());
    }
    Compressed result;
    result.tempPath = target.path();
    try {
        engine::Md5Digest md5;
        md5.Start();
        engine::Sha256Digest sha;
        if (withSha256) {
            sha.Start();
        }
        std::int64_t synced = 0;
        // Large files compress on every core, still as one stream; the digests run beside.
        BlockCompressor encoder(
            [&](const char* data, std::size_t size) {
                if (!target.WriteAll(data, size)) {
                    Fail(result.tempPath, QStringLiteral("write"), target.error());
                }
                result.size += static_cast<std::int64_t>(size);
                if (result.size >= synced + SyncEvery) {
                    if (!target.Sync()) {
                        Fail(result.tempPath, QStringLiteral("write"), target.error());
                    }
                    synced = result.size;
                }
            },
            [&](const char* data, std::size_t size) {
                md5.Update(data, size);
                sha.Update(data, size);
            });
        ReadBlocks(location, path,
                   [&](const char* data, std::size_t size) { encoder.Feed(data, size); });
        encoder.Finish();
        result.digest = md5.Finish();
        if (withSha256) {
            result.sha256 = sha.Finish();
        }
        if (!target.Sync() || !target.Close()) {
            Fail(result.tempPath, QStringLiteral("write"), target.error());
        }
        // The web server usually runs as another user than the operator.
        if (const int error = platform::SetFileMode(result.tempPath, 0644); error != 0) {
            Fail(result.tempPath, QStringLiteral("set the permissions of"), error);
        }
    } catch (...) {
        target.Close();
        platform::RemoveFile(result.tempPath);
        throw;
    }
    return result;
}

}  // namespace publish
