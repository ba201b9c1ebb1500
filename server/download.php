<?php
// The bulk script of the update server. The launcher posts the form field "files": a bzip2
// stream of the names it wants, separated by "*". The reply holds the compressed files of those
// names in order, back to back, each one complete bzip2 stream; the launcher splits them at the
// stream ends. For a name that cannot be delivered the reply goes on with "Missing <name>" and
// ends there: the launcher then asks again from that file, or gives up naming it.
//
// Only ".bz2" files below this script's folder are ever served. Every PHP warning is
// turned into an exception and nothing of it reaches the body: a stray text in the middle of a
// back-to-back reply would corrupt the stream the launcher reads.

declare(strict_types=1);

ini_set('display_errors', '0');
ini_set('html_errors', '0');
error_reporting(E_ALL);
set_error_handler(static function (int $severity, string $message, string $file, int $line): bool {
    throw new ErrorException($message, 0, $severity, $file, $line);
});

// The compressed list is small (one name per file of a batch); its text is kept bounded so a
// tiny request cannot expand into a huge one.
const NAME_LIST_LIMIT = 16 * 1024 * 1024;
const CHUNK = 65536;

function refuse(int $status, string $text): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    report_peak_memory();
    echo $text, "\n";
}

// The text of a bzip2 stream, or null when the bytes are not one (or the text is too long).
// Decompressed a few KiB at a time through libbz2's reader, which never produces more than it
// is asked for: a stream filter would inflate a whole input block (a "bomb" of a few hundred
// bytes holds gigabytes) before the limit could be looked at.
function decompress_name_list(string $compressed): ?string
{
    if (strlen($compressed) < 4 || substr($compressed, 0, 3) !== 'BZh'
        || $compressed[3] < '1' || $compressed[3] > '9') {
        return null;
    }
    $path = null;
    $reader = false;
    try {
        $path = tempnam(sys_get_temp_dir(), 'brelmar-names-');
        if ($path === false || file_put_contents($path, $compressed) !== strlen($compressed)) {
            return null;
        }
        $reader = bzopen($path, 'r');
        if ($reader === false) {
            return null;
        }
        $text = '';
        for (;;) {
            $piece = bzread($reader, 8192);
            if ($piece === false || bzerrno($reader) !== 0) {
                return null;
            }
            if ($piece === '') {
                return $text;
            }
            if (strlen($text) + strlen($piece) > NAME_LIST_LIMIT) {
                return null;
            }
            $text .= $piece;
        }
    } catch (ErrorException $e) {
        return null;
    } finally {
        if ($reader !== false) {
            bzclose($reader);
        }
        if (is_string($path)) {
            @unlink($path);
        }
    }
}

// The names of a list, one at a time: an array of millions of empty names from a list of
// nothing but separators would take far more memory than the list itself.
function names_of(string $list): Generator
{
    $start = 0;
    for (;;) {
        $end = strpos($list, '*', $start);
        if ($end === false) {
            yield substr($list, $start);
            return;
        }
        yield substr($list, $start, $end - $start);
        $start = $end + 1;
    }
}

// For tests: with BRELMAR_REPORT_PEAK_MEMORY=1 in the server's environment every reply names
// the script's peak memory so far in an X-Peak-Memory header.
function report_peak_memory(): void
{
    if (getenv('BRELMAR_REPORT_PEAK_MEMORY') === '1') {
        header('X-Peak-Memory: ' . memory_get_peak_usage(true));
    }
}

// The file to serve for a requested name, or null. Names come with "\" or "/"; a name that is
// rooted, has a drive, a "..", "." or empty segment, or that does not end with ".bz2" is refused
// before the file system is asked; the resolved file must still lie below this folder (links
// included).
function published_file(string $name, string $root): ?string
{
    $slashed = str_replace('\\', '/', $name);
    if ($slashed === '' || str_contains($slashed, "\0") || $slashed[0] === '/'
        || (strlen($slashed) >= 2 && $slashed[1] === ':')) {
        return null;
    }
    $parts = explode('/', $slashed);
    foreach ($parts as $part) {
        if ($part === '' || $part === '.' || $part === '..') {
            return null;
        }
    }
    $base = end($parts);
    if (strlen($base) <= 4 || substr($base, -4) !== '.bz2') {
        return null;
    }
    $path = realpath($root . '/' . $slashed);
    if ($path === false || !str_starts_with($path, $root . '/') || !is_file($path)) {
        return null;
    }
    return $path;
}

// Copies an open file into the reply in pieces; false when it could not be read to its end.
function send_file($file): bool
{
    try {
        while (!feof($file)) {
            $piece = fread($file, CHUNK);
            if ($piece === false) {
                return false;
            }
            echo $piece;
            flush();
            if (connection_aborted()) {
                return false;
            }
        }
        return true;
    } catch (ErrorException $e) {
        return false;
    } finally {
        fclose($file);
    }
}

function main(): void
{
    if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
        refuse(400, 'Bad request: POST the form field "files".');
        return;
    }
    $field = $_POST['files'] ?? null;
    if (!is_string($field)) {
        refuse(400, 'Bad request: no form field "files".');
        return;
    }
    $list = decompress_name_list($field);
    if ($list === null) {
        refuse(400, 'Bad request: "files" is not a bzip2 name list.');
        return;
    }
    if ($list === '') {
        refuse(400, 'Bad request: the name list is empty.');
        return;
    }
    $root = realpath(__DIR__);

    while (ob_get_level() > 0) {
        ob_end_clean();
    }
    header('Content-Type: application/octet-stream');
    header('Cache-Control: no-store');
    header('X-Content-Type-Options: nosniff');
    report_peak_memory();
    foreach (names_of($list) as $name) {
        $path = published_file($name, $root);
        $file = false;
        if ($path !== null) {
            try {
                $file = fopen($path, 'rb');
            } catch (ErrorException $e) {
                $file = false;
            }
        }
        if ($file === false) {
            echo 'Missing ', $name;
            return;
        }
        // A file cut short cannot be followed by anything the launcher could still split
        // correctly; ending the reply makes it ask again from that file.
        if (!send_file($file)) {
            return;
        }
    }
}

try {
    set_time_limit(0);
} catch (Throwable $e) {
    // Hosts may forbid it; the default limit counts processor time, which streaming hardly uses.
}
try {
    main();
} catch (Throwable $e) {
    error_log('download.php: ' . $e->getMessage());
    if (!headers_sent()) {
        refuse(500, 'Server error.');
    }
}
