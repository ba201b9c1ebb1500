#pragma once
// What the harnesses share: a client folder that is the process's current folder (entry paths
// resolve against it, as in the launcher), emptied for every input; a record of the boxes the
// engine asks for; and the check that stops the fuzzer on a broken property.

#include "platform/dialogs.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace fuzzing {

// Prints the failed property and aborts, which libFuzzer reports as a finding with its input.
[[noreturn]] void Fail(const char* property, const QString& detail = {});
#define FUZZ_CHECK(condition, detail) \
    ((condition) ? static_cast<void>(0) : ::fuzzing::Fail(#condition, (detail)))

// The client folder "client" inside a private folder of this process (in /dev/shm when there is
// one: commits sync every file). Made on first use; it stays the current folder.
class ClientFolder {
public:
    static ClientFolder& Get();

    // Removes everything inside the client folder.
    void Clear();
    // Every file below the client folder, by its path relative to it ("/" separators), with its
    // content. Folders are not listed.
    std::map<QString, QByteArray> Files() const;
    // Entries of the private folder other than "client": anything the engine put outside.
    QStringList Outside() const;
    const QString& path() const { return client_; }

private:
    ClientFolder();
    QString root_;
    QString client_;
};

// Installs a DialogRecorder for the process; boxes answer Ok at once.
platform::DialogRecorder& Dialogs();

// True for a temporary file of the writing stage.
bool IsTempName(const QString& relativePath);

}  // namespace fuzzing
