#pragma once
// The running process and the processes it starts. Callable from any thread.

#include <QString>
#include <QStringList>

namespace platform {

// Ends the process at once with `code`, without running destructors of static objects or
// waiting for other threads (they may be inside a transfer). Standard streams are flushed.
[[noreturn]] void EndProcessNow(int code);

// Starts `program` with `arguments` in `folder`, detached: it outlives this process and is
// not waited for. No shell is involved: the program path and each argument reach the new
// process as they are; it gets default signal handling (no ignored SIGPIPE, nothing blocked).
// Answers only once the new process runs its program: 0, or the error number of the failed
// start (a chdir or exec error of the new process included).
int StartDetached(const QString& program, const QStringList& arguments, const QString& folder);

// Where `name` runs from: a name with a "/" as it is (relative to the current folder) when it
// is an executable file; otherwise the first folder of `searchPath` (the PATH form, folders
// separated by ":", an empty one meaning the current folder) holding an executable file of that
// name. Empty when there is none.
QString FindProgram(const QString& name, const QString& searchPath);

// The text of an error number, as the system gives it.
QString ErrorText(int error);

// Absolute path of the running executable.
QString RunningExecutablePath();

// Number of logical processors this process may run on (at least 1).
int LogicalProcessorCount();

// Makes `folder` the current folder, against which relative paths resolve. Answers 0 or the
// error number. Affects every thread: call it before starting any.
int SetCurrentFolder(const QString& folder);

// Whether standard output is a terminal, and its width in columns (80 when unknown).
bool StandardOutputIsTerminal();
int TerminalColumns();

// Whether the process runs with the effective user id 0 (root).
bool RunningAsRoot();

// The value of environment variable `name` as the platform's text encoding reads it; empty
// when it is not set. Read-only: nothing here changes the environment.
QString EnvironmentValue(const char* name);

}  // namespace platform
