#pragma once
// Helpers of the configuration tests: program files with chosen resources, settings blocks and
// image packs built here independently of the code under test, and running programs.

#include "config/resource_container.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace config_test {

// A file of some program bytes followed by `resources`.
void WriteProgram(const QString& path, const std::vector<config::Resource>& resources);
config::Resource DataResource(std::uint16_t id, const QByteArray& data);
config::Resource DataResource(const QString& name, const QByteArray& data);

// Counted strings, unscrambled.
QByteArray PlainBlock(const QStringList& fields);
// Byte i XOR SettingsMask[i mod 512], written out here rather than through the library.
QByteArray Scramble(const QByteArray& plain);

// A PNG of w x h pixels in one colour.
QByteArray Png(int w, int h, std::uint32_t argb = 0xFF336699);
// One directory record.
QByteArray Record(std::int32_t id, std::int32_t aux, std::int32_t offset);
// The stored form of a plain payload: XOR with its SHA-1, then the SHA-1.
QByteArray StorePayload(const QByteArray& payload);

struct ProcessResult {
    int exitCode = -1;
    QString out;
    QString err;
};
ProcessResult RunProgram(const QString& program, const QStringList& arguments,
                         const QStringList& environment = {});

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);

}  // namespace config_test
