<?php
// The bulk script of the update server. The launcher posts the form field "files": a bzip2
// stream of the names it wants, separated by "*". The reply holds the compressed files of those
// names in order, back to back, each one complete bzip2 stream; the launcher splits them at the
// stream ends. For a name that cannot be delivered the reply goes on with "Missing <name>" and
// ends there: the launcher then asks again from that file, or gives up naming it.
//
// A request is answered no more than a launcher asks for: each name at most once, no file a
// launcher fetches by itself, no more bytes than its largest batch (see the limits below). A
// request past them is refused with a 400 before any file byte is sent, so that a short name
// list cannot make the server send gigabytes.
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

// What a launcher asks for in one request: files of at most SINGLE_FILE_LIMIT bytes (larger ones
// it fetches on their own), added until their sizes pass BATCH_LIMIT, so a reply holds at most
// BATCH_LIMIT plus one file (27 MiB). These are the launcher's SingleFetchThreshold and
// BulkBatchLimit; a request for more is no launcher's and is refused before a byte is sent.
const SINGLE_FILE_LIMIT = 9437184;
const BATCH_LIMIT = 18874368;
const REPLY_LIMIT = BATCH_LIMIT + SINGLE_FILE_LIMIT;
// The smallest compressed file of one byte or more has 37 bytes, so a batch of such files has at
// most BATCH_LIMIT / 37 + 1 = 510,119 names; only half a million empty files (14 bytes each) in
// a row could make more. Counted while the list is decompressed, so a flood of names costs no
// file system work.
const NAME_COUNT_LIMIT = 524288;

function refuse(int $status, string $text): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    report_peak_memory();
    echo $text, "\n";
}

// The text of a bzip2 stream, or null with the reason in `problem` when the bytes are not one,
// or the text is too long or names too many. Decompressed a few KiB at a time through libbz2's
// reader, which never produces more than it is asked for: a stream filter would inflate a whole
// input block (a "bomb" of a few hundred bytes holds gigabytes) before the limits could be
// looked at; the names are counted as they come, so a flood of them ends early too.
function decompress_name_list(string $compressed, string &$problem): ?string
{
    $problem = '"files" is not a bzip2 name list';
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
        $separators = 0;
        for (;;) {
            $piece = bzread($reader, 8192);
            if ($piece === false || bzerrno($reader) !== 0) {
                return null;
            }
            if ($piece === '') {
                return $text;
            }
            if (strlen($text) + strlen($piece) > NAME_LIST_LIMIT) {
                $problem = 'the name list is longer than ' . NAME_LIST_LIMIT . ' bytes';
                return null;
            }
            $separators += substr_count($piece, '*');
            if ($separators >= NAME_COUNT_LIMIT) {
                $problem = 'more than ' . NAME_COUNT_LIMIT . ' names';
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

// The names of a list, one at a time, each keyed by its offset in the list: an array of all the
// names would take far more memory than the list itself.
function names_of(string $list): Generator
{
    $start = 0;
    for (;;) {
        $end = strpos($list, '*', $start);
        if ($end === false) {
            yield $start => substr($list, $start);
            return;
        }
        yield $start => substr($list, $start, $end - $start);
        $start = $end + 1;
    }
}

// The name that begins at `offset` of the list.
function name_at(string $list, int $offset): string
{
    $end = strpos($list, '*', $offset);
    return $end === false ? substr($list, $offset) : substr($list, $offset, $end - $offset);
}

// Tells whether a name came earlier in the same request (either separator). Keeps a 64-bit
// digest of each name with the offset of its first holder instead of the name itself, which
// halves the memory of a list of half a million names; the seed is drawn per request, and
// names whose digests meet by chance are kept whole, so the answer is exact.
final class SeenNames
{
    private array $byDigest = [];
    private array $collided = [];
    private array $seedOption;

    public function __construct(private readonly string $list)
    {
        $this->seedOption = ['seed' => random_int(0, PHP_INT_MAX)];
    }

    // Records the name at `offset`; true when it was recorded before.
    public function repeated(string $name, int $offset): bool
    {
        $key = str_replace('\\', '/', $name);
        $digest = unpack('q', hash('xxh3', $key, true, $this->seedOption))[1];
        $first = $this->byDigest[$digest] ?? null;
        if ($first === null) {
            $this->byDigest[$digest] = $offset;
            return false;
        }
        if (str_replace('\\', '/', name_at($this->list, $first)) === $key) {
            return true;
        }
        if (isset($this->collided[$key])) {
            return true;
        }
        $this->collided[$key] = true;
        return false;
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

// What a request may be answered with, found before anything is sent: the number of names from
// the start of the list that are served, the name answered "Missing" after them (or null), or
// the reason the request is refused as a whole.
final class ReplyPlan
{
    public int $served = 0;
    public ?string $missing = null;
    public ?string $refusal = null;
}

// `list` names at most NAME_COUNT_LIMIT files (decompress_name_list sees to it).
function plan_reply(string $list, string $root): ReplyPlan
{
    $plan = new ReplyPlan();
    $seen = new SeenNames($list);
    $bytes = 0;
    foreach (names_of($list) as $offset => $name) {
        if ($seen->repeated($name, $offset)) {
            $plan->refusal = 'a name is asked for twice';
            return $plan;
        }
        $path = published_file($name, $root);
        $size = false;
        if ($path !== null) {
            try {
                $size = filesize($path);
            } catch (ErrorException $e) {
                $size = false;
            }
        }
        if ($size === false) {
            $plan->missing = $name;
            return $plan;
        }
        if ($size > SINGLE_FILE_LIMIT) {
            $plan->refusal = 'a file of more than ' . SINGLE_FILE_LIMIT . ' bytes is fetched by itself';
            return $plan;
        }
        $bytes += $size;
        if ($bytes > REPLY_LIMIT) {
            $plan->refusal = 'the files add up to more than ' . REPLY_LIMIT . ' bytes';
            return $plan;
        }
        ++$plan->served;
    }
    return $plan;
}

// Copies an open file into the reply in pieces, at most `budget` bytes of it; false when it
// could not be read to its end within them (a file replaced since the plan was made).
function send_file($file, int &$budget): bool
{
    try {
        while (!feof($file)) {
            $piece = fread($file, CHUNK);
            if ($piece === false) {
                return false;
            }
            if (strlen($piece) > $budget) {
                return false;
            }
            $budget -= strlen($piece);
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
    $problem = '';
    $list = decompress_name_list($field, $problem);
    if ($list === null) {
        refuse(400, 'Bad request: ' . $problem . '.');
        return;
    }
    if ($list === '') {
        refuse(400, 'Bad request: the name list is empty.');
        return;
    }
    $root = realpath(__DIR__);
    $plan = plan_reply($list, $root);
    if ($plan->refusal !== null) {
        refuse(400, 'Bad request: ' . $plan->refusal . '.');
        return;
    }

    while (ob_get_level() > 0) {
        ob_end_clean();
    }
    header('Content-Type: application/octet-stream');
    header('Cache-Control: no-store');
    header('X-Content-Type-Options: nosniff');
    report_peak_memory();
    $budget = REPLY_LIMIT;
    foreach (names_of($list) as $name) {
        if ($plan->served === 0) {
            if ($plan->missing !== null) {
                echo 'Missing ', $plan->missing;
            }
            return;
        }
        --$plan->served;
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
        if (!send_file($file, $budget)) {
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
