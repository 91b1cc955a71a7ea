/*
 * Finds a mod's id by looking into its jar, and for a file on disk falls back on the file name
 * when the search ends without an id. A search wraps the bytes or the file in a Source, lets
 * Archive list the entries worth reading, tries the metadata files in a fixed order and then
 * searches the nested jars the same way, one level deeper. The first id ends the search, and so
 * does the first error. One Budget is passed by reference through all levels, so its totals cover
 * the outer jar and the nested ones together.
 */
#include "instance/mod_id.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <vector>

#include "utils/error.hpp"
#include "utils/files/zip_reader.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/text.hpp"

namespace utils::mod_id {

namespace fs = std::filesystem;
using Kind = ExtractModIdError::Kind;

namespace {

const logging::Logger LOG("utils::mod_id");

// The rows carry no kind value, only a name and a text, so their order has to stay in step with
// the enum.
constexpr std::array<error::KindText, 5> KINDS = {{
    {"ReadJar", "file I/O failed while reading mod jar"},
    {"OpenZip", "failed to read mod jar as zip archive"},
    {"ParseJson", "failed to parse mod metadata JSON"},
    {"ParseToml", "failed to parse mod metadata TOML"},
    {"Limit", "mod jar is past a safety bound"},
}};

ExtractModIdError fail(Kind kind, std::string cause) {
    return ExtractModIdError{kind, std::move(cause)};
}

// Whole multiples of 1 MiB are shown in MiB, anything else in bytes: 5242880 gives "5 MiB" and
// 1000 gives "1000 bytes".
std::string size_text(std::uint64_t bytes) {
    if (bytes % (1u << 20) == 0) {
        return fmt::format("{} MiB", bytes >> 20);
    }
    return fmt::format("{} bytes", bytes);
}

// ---------------------------------------------------------------------------
// Where minizip reads an archive from: bytes in memory, or a file read on
// demand. Only the central directory and the entries the search needs are
// read from a file, in pieces that a small window caches, since minizip asks
// for its records a few bytes at a time.

class Source final : public zip_reader::Source {
  public:
    // Borrows the bytes without copying them, so their owner must keep them in place while the
    // source and an archive over it are in use. fd_ stays -1, which is how the read methods
    // recognise a source in memory.
    static Source memory(std::string_view bytes) {
        Source s;
        s.bytes_ = bytes;
        s.size_ = bytes.size();
        return s;
    }
    // Does not take over the descriptor; search_file closes it. The size is fixed here, so bytes
    // appended to the file later are not seen.
    static Source file(int fd, std::uint64_t size) {
        Source s;
        s.fd_ = fd;
        s.size_ = size;
        s.window_.resize(WINDOW);
        return s;
    }

    std::uint64_t size() const { return size_; }
    // The first failed read of the file, if any.
    const std::error_code& read_error() const { return error_; }
    bool failed() const override { return static_cast<bool>(error_); }

    // Returns fewer bytes than asked for at the end of the source or after a failed read. The two
    // look alike in the count, so a caller has to ask failed() or read_error() to tell them apart.
    std::size_t read(void* out, std::size_t want) override {
        // A seek may leave pos_ past the end, and the inner min keeps the subtraction from
        // wrapping. With size_ 100, pos_ 90 and 40 bytes wanted the result is 10; with pos_ 120 it
        // is 0.
        want =
            static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - std::min(pos_, size_)));
        if (want == 0) {
            return 0;
        }
        if (fd_ < 0) {
            std::memcpy(out, bytes_.data() + pos_, want);
            pos_ += want;
            return want;
        }
        std::size_t done = 0;
        auto* dest = static_cast<char*>(out);
        while (done < want) {
            // Serves what the window holds. A request that runs over the window's end is copied in
            // part here, and the next round of the loop fetches the rest.
            if (pos_ >= window_start_ && pos_ < window_start_ + window_len_) {
                std::size_t offset = static_cast<std::size_t>(pos_ - window_start_);
                std::size_t n = std::min(want - done, window_len_ - offset);
                std::memcpy(dest + done, window_.data() + offset, n);
                done += n;
                pos_ += n;
                continue;
            }
            if (want - done >= WINDOW) {
                // A large read goes straight to the caller's buffer.
                ssize_t n = pread_full(dest + done, want - done, pos_);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
                pos_ += static_cast<std::uint64_t>(n);
                continue;
            }
            // minizip looks for the end records by stepping backwards from
            // the end of the file, so a read before the window fills the
            // window that ends with it.
            std::uint64_t start = pos_;
            if (window_len_ > 0 && pos_ < window_start_) {
                std::uint64_t end = pos_ + (want - done);
                // With pos_ at 100000 and 4 bytes wanted, end is 100004 and the window starts at
                // 83620, so the next steps backwards are served from memory. What is wanted here
                // is shorter than WINDOW, so the new window still covers pos_.
                start = end > WINDOW ? end - WINDOW : 0;
            }
            ssize_t n = pread_full(window_.data(), WINDOW, start);
            // A file that has shrunk since its size was taken may yield bytes that stop short of
            // pos_. Without the second test the loop would fill the window again and again without
            // advancing.
            if (n <= 0 || start + static_cast<std::uint64_t>(n) <= pos_) {
                break;
            }
            window_start_ = start;
            window_len_ = static_cast<std::size_t>(n);
        }
        return done;
    }

    std::uint64_t tell() const override { return pos_; }

    // `length` bytes from `offset`, without moving the read position: a view
    // of memory, or read from the file into `scratch`. Empty when the range
    // does not lie wholly inside the source.
    std::string_view bytes_at(std::uint64_t offset, std::size_t length, std::string& scratch) {
        // Compares by subtraction, after the offset is known to be inside, because offset + length
        // could overflow.
        if (offset > size_ || length > size_ - offset) {
            return {};
        }
        if (fd_ < 0) {
            return bytes_.substr(static_cast<std::size_t>(offset), length);
        }
        ssize_t n = -1;
        // Reads past the window, straight into the caller's string. The returned view points into
        // that string, so it is valid only until the string changes or goes away.
        scratch.resize_and_overwrite(length, [&](char* out, std::size_t size) {
            n = pread_full(out, size, offset);
            return n < 0 ? 0 : static_cast<std::size_t>(n);
        });
        if (n < 0 || static_cast<std::size_t>(n) != length) {
            return {};
        }
        return scratch;
    }

    bool seek(std::uint64_t offset, int origin) override {
        std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? pos_
                             : origin == ZLIB_FILEFUNC_SEEK_END ? size_
                                                                : 0;
        // minizip seeks by unsigned offsets; from the end it means backwards.
        std::uint64_t target = origin == ZLIB_FILEFUNC_SEEK_END ? base - offset : base + offset;
        // From the end, offset 22 in a source of 1000 bytes gives 978. A larger offset than the
        // size would have wrapped, so it is refused before pos_ is touched. Targets past the end
        // are accepted for the other origins, and reads there return 0 bytes.
        if (origin == ZLIB_FILEFUNC_SEEK_END && offset > size_) {
            return false;
        }
        pos_ = target;
        return true;
    }

  private:
    static constexpr std::size_t WINDOW = 16 << 10;

    // Repeats pread until the range is full or the file ends, since one call may return less than
    // asked. A failure after some bytes still returns those bytes; -1 means that nothing was read.
    // The position is passed in with each call, so the descriptor's own offset plays no part.
    ssize_t pread_full(char* out, std::size_t want, std::uint64_t at) {
        std::size_t done = 0;
        while (done < want) {
            ssize_t n = ::pread(fd_, out + done, want - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                // Keeps the first failure and never clears it, so it can still be asked for after
                // minizip has turned it into an error code of its own.
                if (!error_) {
                    error_ = std::error_code(errno, std::system_category());
                }
                return done > 0 ? static_cast<ssize_t>(done) : -1;
            }
            if (n == 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(done);
    }

    std::string_view bytes_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
    std::vector<char> window_;
    std::uint64_t window_start_ = 0;
    std::size_t window_len_ = 0;
    std::error_code error_;
};

// ---------------------------------------------------------------------------
// One open archive and the entries the search looks for.

constexpr uLong FLAG_ENCRYPTED = 1u << 0;
// In the ZIP format, method 0 means that the data is kept as it is, without compression.
constexpr uLong METHOD_STORED = 0;

// The metadata files in search order.
constexpr std::array<std::string_view, 7> METADATA_NAMES = {
    "fabric.mod.json", "META-INF/neoforge.mods.toml", "META-INF/mods.toml",
    "mcmod.info",      "META-INF/mcmod.info",         "cccmod.info",
    "neimod.info"};
// These positions in METADATA_NAMES choose the parser: 0 is Fabric's JSON, 1 and 2 are TOML, and 3
// to 6 are the legacy JSON files. Reordering or inserting names means changing them too.
constexpr std::size_t FABRIC = 0;
constexpr std::size_t FIRST_TOML = 1;
constexpr std::size_t FIRST_LEGACY = 3;
constexpr std::string_view JARJAR_PREFIX = "META-INF/jarjar/";

// The work one search has done so far, over the jar and all its nested
// jars: a jar can list one compressed body under many names, or nest jars
// that do, so per-entry bounds alone do not bound the whole search.
struct Budget {
    // Charged with the sizes recorded in the archive, before the data is read. An entry is
    // admitted only if it fits in what is left, so this never passes the limit and the subtraction
    // "limit - used" cannot wrap.
    std::uint64_t inflated_bytes = 0;
    // Counts every record listed, wanted or not, and keeps to its limit in the same way.
    std::uint64_t entries = 0;
};

// The entries of an archive the search looks at, by position.
struct Found {
    // Slot i belongs to METADATA_NAMES[i]; an empty slot means that the archive does not list that
    // file.
    std::array<std::optional<unz64_file_pos>, METADATA_NAMES.size()> metadata{};
    // Nested jars by name, in byte order of their names.
    std::map<std::string, unz64_file_pos> jarjar;
};

// Keeps the list of wanted entries, made once in open(), and the data ranges already read. Source,
// limits and budget are held by reference and must outlive the archive; the budget is shared with
// the archives around and inside this one.
class Archive {
  public:
    // Opens the archive and finds the entries of interest. No archive at
    // all but an empty one gives an archive without entries.
    static std::expected<Archive, ExtractModIdError> open(Source& source, const Limits& limits,
                                                          Budget& budget) {
        Archive archive(source, limits, budget);
        auto reader = zip_reader::Reader::open(source);
        if (!reader) {
            // Asked first, because a disk error also makes the open fail and would otherwise be
            // reported as a damaged archive.
            if (source.read_error()) {
                return std::unexpected(fail(Kind::ReadJar, source.read_error().message()));
            }
            // The archive returned here has no open reader. That is enough, as its empty lists
            // give the search no position to read from.
            if (zip_reader::holds_empty_archive(source)) {
                return archive;
            }
            return std::unexpected(fail(
                Kind::OpenZip,
                "not a zip archive, or its central directory is damaged or spans several disks"));
        }
        archive.reader_ = std::move(*reader);
        if (auto listed = archive.index(); !listed) {
            return std::unexpected(std::move(listed.error()));
        }
        return archive;
    }

    // Needed because open() builds the archive locally and returns it inside an expected. The
    // references go on naming the same objects; a reference cannot be pointed elsewhere
    // afterwards, which is why assignment is deleted.
    Archive(Archive&& other) noexcept
        : source_(other.source_),
          limits_(other.limits_),
          budget_(other.budget_),
          reader_(std::move(other.reader_)),
          found_(std::move(other.found_)),
          read_ranges_(std::move(other.read_ranges_)) {}
    Archive& operator=(Archive&&) = delete;

    const std::optional<unz64_file_pos>& metadata(std::size_t i) const {
        return found_.metadata[i];
    }
    const std::map<std::string, unz64_file_pos>& jarjar() const { return found_.jarjar; }

    // The whole uncompressed data of an entry, refused when it would be
    // larger than `max`.
    std::expected<std::string, ExtractModIdError> read_entry_bytes(const unz64_file_pos& position,
                                                                   std::string_view name,
                                                                   std::uint64_t max,
                                                                   std::string_view what) {
        auto open_failure = [&](std::string_view why) {
            return std::unexpected(fail(Kind::OpenZip, fmt::format("entry {:?}: {}", name, why)));
        };
        // Prefers the source's own error, since after a failed disk read the decompressor's code
        // describes only the consequence.
        auto read_failure = [&](std::string_view why) {
            if (source_.read_error()) {
                return std::unexpected(fail(Kind::ReadJar, source_.read_error().message()));
            }
            return std::unexpected(
                fail(Kind::ReadJar, fmt::format("reading entry {:?} failed: {}", name, why)));
        };
        auto found = reader_.info_at(position);
        if (!found) {
            return open_failure(zip_reader::error_text(found.error()));
        }
        const unz_file_info64& info = *found;
        // The recorded sizes are tested before the entry is opened and before memory is set aside
        // for it. A size equal to the bound is still accepted.
        if (info.uncompressed_size > max) {
            return std::unexpected(fail(
                Kind::Limit, fmt::format("{} {:?} is larger than {}", what, name, size_text(max))));
        }
        // With a total of 100 MiB and 90 MiB already used, an entry of 20 MiB is refused here even
        // if it is within its own bound.
        if (info.uncompressed_size > limits_.max_total_inflated_bytes - budget_.inflated_bytes) {
            return std::unexpected(
                fail(Kind::Limit, fmt::format("the jar's entries inflate to more than {} in all",
                                              size_text(limits_.max_total_inflated_bytes))));
        }
        if (info.flag & FLAG_ENCRYPTED) {
            return open_failure("encrypted entries are not supported");
        }
        auto stream = reader_.open_current();
        if (!stream) {
            return open_failure(zip_reader::error_text(stream.error()));
        }
        // One body listed under two names would be inflated twice.
        const ZPOS64_T data_at = stream->data_offset();
        // The place of the data is known only once the entry is open, so this test comes after the
        // open and has to close the stream when it refuses.
        if (!claim_range(data_at, info.compressed_size)) {
            stream->close();
            return open_failure("its data overlaps another entry's");
        }
        // Charged before inflating and not given back on failure, since an error ends the whole
        // search anyway.
        budget_.inflated_bytes += info.uncompressed_size;
        if (info.compression_method == METHOD_STORED) {
            return read_stored(info, *stream, read_failure);
        }
        std::string out;
        std::size_t total = 0;
        int n = 0;
        // Writes into the string without filling it with zeros first. The callback returns the
        // count actually read, so a short read leaves a short string and no unset bytes.
        out.resize_and_overwrite(
            static_cast<std::size_t>(info.uncompressed_size), [&](char* data, std::size_t size) {
                while (total < size) {
                    // minizip returns the count as an int, so one call must not ask for more than
                    // an int can hold; 1 << 30 fits.
                    std::size_t want = std::min<std::size_t>(size - total, 1u << 30);
                    n = stream->read(data + total, static_cast<unsigned>(want));
                    if (n <= 0) {
                        break;
                    }
                    total += static_cast<std::size_t>(n);
                }
                return total;
            });
        if (n < 0) {
            stream->close();
            return read_failure(zip_reader::error_text(n));
        }
        // The reader stops at the recorded size and checks the CRC-32 only
        // once it got there.
        if (int err = stream->close(); err != UNZ_OK) {
            return read_failure(zip_reader::error_text(err));
        }
        // A stream that ended early has not had its checksum tested, so a clean close does not
        // prove that the data is complete.
        if (total != info.uncompressed_size) {
            return read_failure("size mismatch");
        }
        return out;
    }

  private:
    // Records the data range of an entry about to be read; false when it
    // overlaps the data of one read before.
    bool claim_range(std::uint64_t at, std::uint64_t size) {
        // An empty entry occupies no bytes, so it can share its offset with another one without
        // being a conflict.
        if (size == 0) {
            return true;
        }
        // Stops at the largest value when the recorded size would carry the end past 64 bits; a
        // wrapped end would lie before the start and miss overlaps.
        const std::uint64_t end = size > UINT64_MAX - at ? UINT64_MAX : at + size;
        for (const auto& [start, stop] : read_ranges_) {
            // Ranges include their start and exclude their end. After 100 to 150 has been read,
            // 150 to 200 is accepted because 150 < 150 is false, while 140 to 160 is refused.
            if (at < stop && start < end) {
                return false;
            }
        }
        read_ranges_.emplace_back(at, end);
        return true;
    }

    // A stored entry's bytes taken straight from the source, where minizip
    // would copy them one byte at a time; the CRC-32 is checked here.
    template <class Failure>
    std::expected<std::string, ExtractModIdError> read_stored(const unz_file_info64& info,
                                                              zip_reader::EntryData& stream,
                                                              const Failure& read_failure) {
        // Taken while the stream is open; from here on the bytes come from the source and
        // minizip's stream is no longer needed.
        const ZPOS64_T at = stream.data_offset();
        stream.close();
        // Without compression the two recorded sizes must agree; if they differ, there is no
        // telling how many bytes belong to the entry.
        if (info.compressed_size != info.uncompressed_size) {
            return read_failure("size mismatch");
        }
        const auto size = static_cast<std::size_t>(info.uncompressed_size);
        std::string scratch;
        std::string_view data = source_.bytes_at(at, size, scratch);
        if (data.size() != size) {
            return read_failure("entry data ends early");
        }
        if (crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()) != info.crc) {
            return read_failure(zip_reader::error_text(UNZ_CRCERROR));
        }
        // For a file the bytes already lie in scratch, which can be handed over as it is. For
        // memory the view is copied, so the result does not depend on the buffer that holds the
        // archive.
        if (data.data() == scratch.data()) {
            return scratch;
        }
        return std::string(data);
    }

    Archive(Source& source, const Limits& limits, Budget& budget)
        : source_(source), limits_(limits), budget_(budget) {}

    // Fills found_ for the search. The entry count is tested against both limits before a single
    // record is walked; then the fast walk is tried, and minizip does the work when that gives up.
    std::expected<void, ExtractModIdError> index() {
        const Limits& limits = limits_;
        auto counted = reader_.count();
        if (!counted) {
            return std::unexpected(
                fail(Kind::OpenZip, fmt::format("cannot read the central "
                                                "directory: {}",
                                                zip_reader::error_text(counted.error()))));
        }
        const ZPOS64_T number_entry = *counted;
        if (number_entry > limits.max_entries) {
            return std::unexpected(
                fail(Kind::Limit, fmt::format("the archive lists {} entries, more than {}",
                                              number_entry, limits.max_entries)));
        }
        if (number_entry > limits.max_total_entries - budget_.entries) {
            return std::unexpected(
                fail(Kind::Limit, fmt::format("the jar and its nested jars list more than {} "
                                              "entries in all",
                                              limits.max_total_entries)));
        }
        budget_.entries += number_entry;
        if (number_entry == 0 || index_directly(number_entry)) {
            return {};
        }
        return index_through_reader(number_entry);
    }

    // Remembers an entry the search may want. A name listed twice: its last
    // record wins.
    static void note(std::string_view name, const unz64_file_pos& position, Found& found) {
        // Names are compared byte for byte, so a different case does not match. For nested jars
        // only the two ends of the name are tested, so "META-INF/jarjar/a/b.jar" is taken as well.
        auto known = std::find(METADATA_NAMES.begin(), METADATA_NAMES.end(), name);
        if (known != METADATA_NAMES.end()) {
            found.metadata[static_cast<std::size_t>(known - METADATA_NAMES.begin())] = position;
        } else if (name.starts_with(JARJAR_PREFIX) && name.ends_with(".jar")) {
            found.jarjar.insert_or_assign(std::string(name), position);
        }
    }

    // The central directory read in one piece and walked record by record:
    // minizip reads a record's fields a byte at a time, which for a folder of
    // large jars costs far more than the search itself. Only the names,
    // flags and record positions are taken here; minizip still reads every
    // entry the search opens. Anything unexpected (data before the archive,
    // a directory larger than the bound, a record that does not fit) leaves
    // the walk to minizip.
    bool index_directly(ZPOS64_T count) {
        constexpr std::size_t MAX_DIRECT_BYTES = 16u << 20;
        // A central directory record has 46 fixed bytes, followed by the name, the extra field and
        // the comment.
        constexpr std::size_t RECORD = 46;
        constexpr std::uint32_t RECORD_SIGNATURE = 0x02014b50;
        auto first = reader_.first_position();
        if (!first || first->pos_in_zip_directory >= source_.size()) {
            return false;
        }

        const std::uint64_t start = first->pos_in_zip_directory;
        std::string scratch;
        // Reads from the first record towards the end of the source, 16 MiB at most. This usually
        // takes in the end records too, which does no harm, as the loop stops after `count`
        // records. A failed read gives an empty view, and the first test in the loop then returns
        // false.
        std::string_view directory =
            source_.bytes_at(start,
                             static_cast<std::size_t>(
                                 std::min<std::uint64_t>(source_.size() - start, MAX_DIRECT_BYTES)),
                             scratch);
        auto le16 = [&](std::size_t at) {
            // Goes through unsigned char, because a plain char of 0x80 or more could be negative
            // and would set all the high bits. The bytes 50 4b give 0x4b50, and with 01 02 after
            // them le32 gives the signature 0x02014b50.
            return static_cast<std::uint32_t>(static_cast<unsigned char>(directory[at])) |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(directory[at + 1])) << 8;
        };
        auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
        Found found;
        std::size_t at = 0;
        for (ZPOS64_T i = 0; i < count; ++i) {
            // `at` never passes the end, because a record is stepped over only after it was found
            // to fit, so the subtraction cannot wrap.
            if (directory.size() - at < RECORD || le32(at) != RECORD_SIGNATURE) {
                return false;
            }
            const std::uint32_t flag = le16(at + 8);
            const std::size_t name_size = le16(at + 28);
            // For "fabric.mod.json" with no extra field and no comment this is 46 + 15 = 61 bytes,
            // and the next record starts there.
            const std::size_t record = RECORD + name_size + le16(at + 30) + le16(at + 32);
            if (directory.size() - at < record) {
                return false;
            }
            std::string_view name = directory.substr(at + RECORD, name_size);
            // A name refused here is only left out of the list. Its record still counts in `i`, so
            // the numbers of the entries after it stay right.
            if (zip_reader::name_is_text(name, flag)) {
                note(name, unz64_file_pos{start + at, i}, found);
            }
            at += record;
        }
        // Set only after the last record has fitted, so a walk that gives up halfway leaves
        // nothing behind for the one through minizip.
        found_ = std::move(found);
        return true;
    }

    // The slow walk, with the same rules for names as the direct one through note(). Here a record
    // that cannot be read is an error, since there is no other way left to list the archive.
    std::expected<void, ExtractModIdError> index_through_reader(ZPOS64_T count) {
        Found found;
        auto walked = reader_.for_each_record(count, [&](const zip_reader::Record& record) {
            note(record.name, record.position, found);
        });
        if (!walked) {
            if (source_.read_error()) {
                return std::unexpected(fail(Kind::ReadJar, source_.read_error().message()));
            }
            return std::unexpected(fail(
                Kind::OpenZip,
                fmt::format("cannot read central "
                            "directory record {}: {}",
                            walked.error().index, zip_reader::error_text(walked.error().code))));
        }
        found_ = std::move(found);
        return {};
    }

    Source& source_;
    const Limits& limits_;
    Budget& budget_;
    zip_reader::Reader reader_;
    Found found_;
    // The data ranges of the entries read so far, few per archive.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> read_ranges_;
};

// ---------------------------------------------------------------------------
// Metadata files

// The entry as text: invalid UTF-8 replaced, a leading byte-order mark dropped.
std::expected<std::string, ExtractModIdError> read_zip_entry(Archive& archive,
                                                             const unz64_file_pos& position,
                                                             std::string_view name,
                                                             const Limits& limits) {
    auto bytes =
        archive.read_entry_bytes(position, name, limits.max_metadata_bytes, "metadata entry");
    if (!bytes) {
        return std::unexpected(std::move(bytes.error()));
    }
    std::string text = text::is_valid_utf8(*bytes) ? std::move(*bytes) : text::lossy_utf8(*bytes);
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    return text;
}

// A value that is not an object, a missing key, another type and an empty string all count as "no
// id" and not as an error, so the search moves on to the next file.
std::optional<std::string> non_empty_string(const json::Value& object, std::string_view key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    const auto& text = found->get_ref<const std::string&>();
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// Refuses TOML whose dotted keys could nest deeper than the reader's stack
// allows: the TOML reader bounds nested values but not key paths. Dots are
// counted per line, outside strings and comments.
std::expected<void, ExtractModIdError> check_toml_key_depth(std::string_view text,
                                                            std::size_t max_dots) {
    // Where the scan stands in the text. Multi-line strings have states of their own because they
    // alone continue past a line break.
    enum class In { Code, Basic, Literal, MultiBasic, MultiLiteral, Comment };
    In in = In::Code;
    std::size_t line = 1;
    // Counts each dot in code, those in numbers included: `a.b.c = 1.5` has three. The total is
    // therefore at least the depth of the line's longest key path, and a line with exactly
    // max_dots dots still passes.
    std::size_t dots = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A dotted key cannot run over a line break, so the count starts again on each line. The
        // break also ends a comment and a single-line string, even one whose closing quote is
        // missing.
        if (c == '\n') {
            ++line;
            dots = 0;
            if (in == In::Comment || in == In::Basic || in == In::Literal) {
                in = In::Code;
            }
            continue;
        }
        switch (in) {
            case In::Code:
                if (c == '#') {
                    in = In::Comment;
                } else if (c == '"') {
                    in = text.substr(i, 3) == "\"\"\"" ? In::MultiBasic : In::Basic;
                    // Steps over the other two quotes of the opening mark; the loop's own
                    // increment passes the third. Otherwise the second quote would be taken for
                    // the end of a string.
                    i += in == In::MultiBasic ? 2 : 0;
                } else if (c == '\'') {
                    in = text.substr(i, 3) == "'''" ? In::MultiLiteral : In::Literal;
                    i += in == In::MultiLiteral ? 2 : 0;
                } else if (c == '.' && ++dots > max_dots) {
                    return std::unexpected(
                        fail(Kind::ParseToml,
                             fmt::format("line {} nests keys more deeply than {} levels", line,
                                         max_dots)));
                }
                break;
            case In::Basic:
            case In::MultiBasic:
                // Skips the escaped character, so that \" does not end the string. Literal strings
                // have no escapes in TOML, so their cases below lack this step.
                if (c == '\\') {
                    ++i;
                } else if (c == '"' && (in == In::Basic || text.substr(i, 3) == "\"\"\"")) {
                    i += in == In::MultiBasic ? 2 : 0;
                    in = In::Code;
                }
                break;
            case In::Literal:
                if (c == '\'') {
                    in = In::Code;
                }
                break;
            case In::MultiLiteral:
                if (text.substr(i, 3) == "'''") {
                    i += 2;
                    in = In::Code;
                }
                break;
            case In::Comment:
                break;
        }
    }
    return {};
}

// "modId" of the first table of the "mods" array.
std::expected<std::optional<std::string>, ExtractModIdError> read_mods_toml_mod_id(
    Archive& archive, const unz64_file_pos& position, std::string_view name, const Limits& limits) {
    auto text = read_zip_entry(archive, position, name, limits);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    if (auto deep = check_toml_key_depth(*text, limits.max_toml_line_dots); !deep) {
        return std::unexpected(std::move(deep.error()));
    }
    // The parser's exception is caught here to keep its line and column and the ParseToml kind;
    // left to guarded(), it would be reported as a failure to read the jar.
    try {
        toml::table document = toml::parse(*text);
        // Null when "mods" is absent or not an array. That, an empty array, a first element that
        // is no table and a missing or empty modId all mean "no id" and not a parse error.
        const toml::array* mods = document["mods"].as_array();
        if (mods == nullptr || mods->empty()) {
            return std::nullopt;
        }
        const toml::table* first = mods->front().as_table();
        if (first == nullptr) {
            return std::nullopt;
        }
        const auto* id = first->get_as<std::string>("modId");
        if (id == nullptr || id->get().empty()) {
            return std::nullopt;
        }
        return id->get();
    } catch (const toml::parse_error& e) {
        const auto& begin = e.source().begin;
        return std::unexpected(fail(
            Kind::ParseToml,
            fmt::format("{} at line {} column {}", e.description(), begin.line, begin.column)));
    }
}

// One JSON metadata file: Fabric's own id rule, or the legacy rule.
std::expected<std::optional<std::string>, ExtractModIdError> read_json_mod_id(
    Archive& archive, std::size_t which, const Limits& limits) {
    std::string_view name = METADATA_NAMES[which];
    // The caller must have seen that this slot is filled; search() skips the empty ones.
    auto text = read_zip_entry(archive, *archive.metadata(which), name, limits);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    // These two files may have raw line breaks inside strings, which strict JSON forbids, so the
    // breaks are rewritten before parsing.
    if (name == "cccmod.info" || name == "neimod.info") {
        *text = normalize_legacy_info_json(*text);
    }
    auto document = parse_json_lenient(*text);
    if (!document) {
        return std::unexpected(fail(Kind::ParseJson, document.error().text()));
    }
    if (which == FABRIC) {
        return non_empty_string(*document, "id");
    }
    return parse_mcmod_info_first_modid(*document);
}

// Declared ahead because the two functions call each other, once per level of nesting.
ModIdResult search(Source& source, std::size_t depth, const Limits& limits, Budget& budget);

// The nested jars in name order, each searched as a jar of its own.
ModIdResult extract_mod_id_from_jarjar(Archive& archive, std::size_t depth, const Limits& limits,
                                       Budget& budget) {
    for (const auto& [name, position] : archive.jarjar()) {
        // The outer jar has depth 0. With max_nesting 3, nested jars at depths 1 to 3 are
        // searched, and one at depth 4 fails the whole search instead of being skipped. The test
        // sits inside the loop, so an archive at the deepest level is fine as long as it lists no
        // nested jars.
        if (depth + 1 > limits.max_nesting) {
            return std::unexpected(
                fail(Kind::Limit, fmt::format("nested jar {:?} is deeper than {} levels of nesting",
                                              name, limits.max_nesting)));
        }
        auto bytes =
            archive.read_entry_bytes(position, name, limits.max_nested_jar_bytes, "nested jar");
        if (!bytes) {
            return std::unexpected(std::move(bytes.error()));
        }
        // The source only points into `bytes`, which therefore has to stay alive until the search
        // below returns. Each level keeps its jar in memory while the deeper ones are searched.
        Source nested = Source::memory(*bytes);
        auto found = search(nested, depth + 1, limits, budget);
        // Stops on an error as well as on an id; only a nested jar without an id lets the loop go
        // on.
        if (!found || *found) {
            return found;
        }
    }
    return std::nullopt;
}

ModIdResult search(Source& source, std::size_t depth, const Limits& limits, Budget& budget) {
    auto archive = Archive::open(source, limits, budget);
    if (!archive) {
        return std::unexpected(std::move(archive.error()));
    }
    // The order of the names is the order of preference: when both Fabric and Forge files carry an
    // id, Fabric's wins. A file that is present but cannot be parsed ends the search with its
    // error, even if a later file would have had an id.
    for (std::size_t which = 0; which < METADATA_NAMES.size(); ++which) {
        const auto& position = archive->metadata(which);
        if (!position) {
            continue;
        }
        auto found = which >= FIRST_TOML && which < FIRST_LEGACY
                         ? read_mods_toml_mod_id(*archive, *position, METADATA_NAMES[which], limits)
                         : read_json_mod_id(*archive, which, limits);
        if (!found || *found) {
            return found;
        }
    }
    return extract_mod_id_from_jarjar(*archive, depth, limits, budget);
}

// Runs a search, turning what the libraries may throw (out of memory, a
// reader's own exception) into the error of the jar.
template <class F>
ModIdResult guarded(F&& f) {
    // Exceptions that reach this point are reported as ReadJar with their own text, whichever step
    // threw them.
    try {
        return f();
    } catch (const std::exception& e) {
        return std::unexpected(fail(Kind::ReadJar, e.what()));
    }
}

// The search over the file at `path`, read on demand.
ModIdResult search_file(const fs::path& path, const Limits& limits) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(
            fail(Kind::ReadJar, std::error_code(errno, std::system_category()).message()));
    }
    // Closes the descriptor on every way out, exceptions included. On the error returns below,
    // errno is turned into text before the destructor runs, so close() cannot change it first.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the open descriptor and not the path, so the type and size belong to the very file that
    // is read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        return std::unexpected(
            fail(Kind::ReadJar, std::error_code(errno, std::system_category()).message()));
    }
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(fail(
            Kind::ReadJar, std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                                    : std::errc::invalid_argument)
                               .message()));
    }
    Source source = Source::file(fd, static_cast<std::uint64_t>(st.st_size));
    Budget budget;
    return search(source, 0, limits, budget);
}

// The 13 packaging and loader suffixes of file stems, in the order they are tried.
constexpr std::array<std::string_view, 13> FILENAME_SUFFIXES = {
    "-all",      "-full",     "-universal", "-client", "-server", "-slim",  "-NeoForge",
    "-neoforge", "-NEOFORGE", "-Forge",     "-forge",  "-Fabric", "-fabric"};

// Changes only A to Z and does not depend on the locale; the bytes of non-ASCII characters pass
// through unchanged.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ExtractModIdError::message() const {
    return error::with_cause(error::of(KINDS, kind).text, cause);
}

std::string ExtractModIdError::debug() const {
    return fmt::format("{}({:?})", error::of(KINDS, kind).name, cause);
}

// Has no path to guess from, so a jar without an id gives an empty result. The bytes are borrowed
// for the length of the call.
ModIdResult extract_mod_id_from_bytes_sync(std::string_view bytes, const Limits& limits) {
    return guarded([&] {
        Source source = Source::memory(bytes);
        Budget budget;
        return search(source, 0, limits, budget);
    });
}

ModIdResult extract_mod_id_sync(const fs::path& path, const Limits& limits) {
    // The file name is consulted only when the search succeeded and found nothing. An error is
    // returned as it is, so a damaged jar does not get an id guessed from its name.
    auto found = guarded([&] { return search_file(path, limits); });
    if (!found || *found) {
        return found;
    }
    auto guess = mod_id_from_filename(path);
    if (guess) {
        LOG.warn("Using filename fallback for mod id '{}': {}", *guess, path.string());
    }
    return guess;
}

runtime::Task<ModIdResult> extract_mod_id(fs::path path) {
    // Named before the await: GCC 12 destroys a lambda temporary of a
    // co_await expression twice.
    auto search_jar = [path = std::move(path)] { return extract_mod_id_sync(path); };
    // The search blocks on disk reads and decompression, so it is handed off and does not hold up
    // the thread that runs the task.
    auto found = co_await runtime::spawn_blocking(std::move(search_jar));
    co_return found;
}

// Takes the bytes by value so that the coroutine frame owns them. The search itself runs on the
// thread that resumes the task, without a hand-off.
runtime::Task<ModIdResult> extract_mod_id_from_bytes(std::string bytes) {
    co_return extract_mod_id_from_bytes_sync(bytes);
}

// True for pieces such as "1.20.1", "v2", "V3-like" prefixes with a digit after the letter, and
// the loader names in any case. "v" alone and "vanilla" are ordinary words, and an empty piece is
// not a version.
bool looks_like_version_part(std::string_view piece) {
    std::string_view trimmed = text::trim_white_space(piece);
    if (trimmed.empty()) {
        return false;
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digit(trimmed[0])) {
        return true;
    }
    if ((trimmed[0] == 'v' || trimmed[0] == 'V') && trimmed.size() > 1 && digit(trimmed[1])) {
        return true;
    }
    std::string lower(trimmed);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower == "fabric" || lower == "forge" || lower == "neoforge";
}

std::optional<std::string> mod_id_from_filename(const fs::path& path) {
    // The last component, with "." components and a trailing separator
    // passed over as a path's own components would be.
    std::string name;
    for (const auto& component : path) {
        std::string part = component.string();
        if (!part.empty() && part != ".") {
            name = std::move(part);
        }
    }
    if (name.empty() || name == ".." || name == "/") {
        return std::nullopt;
    }
    // A dot in first place does not start an extension, so ".jar" stays whole, while "a-1.2.jar"
    // loses only ".jar".
    std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    if (stem.empty() || !text::is_valid_utf8(stem)) {
        return std::nullopt;
    }
    // Passes are repeated because removing one suffix can uncover another that stands earlier in
    // the table: "lib-all-fabric" becomes "lib-all" in the first pass and "lib" in the second.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::string_view suffix : FILENAME_SUFFIXES) {
            if (std::string_view(stem).ends_with(suffix)) {
                stem.resize(stem.size() - suffix.size());
                changed = true;
            }
        }
    }
    // The pieces are views into `stem`, which must not change from here on.
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        std::size_t dash = stem.find('-', start);
        pieces.push_back(std::string_view(stem).substr(start, dash - start));
        if (dash == std::string::npos) {
            break;
        }
        start = dash + 1;
    }
    // A name that starts with a version gives no guess. This includes names that merely begin with
    // a digit, such as "3dskinlayers".
    if (looks_like_version_part(pieces.front())) {
        return std::nullopt;
    }
    std::string kept(pieces.front());
    // Keeps the pieces up to the first that looks like a version: "Sodium-Extra-fabric-0.5" is cut
    // to "Sodium-Extra", which ends up as "sodium_extra".
    for (std::size_t i = 1; i < pieces.size() && !looks_like_version_part(pieces[i]); ++i) {
        kept += '-';
        kept += pieces[i];
    }
    std::string candidate;
    bool after_separator = false;
    // A run of separators becomes a single underscore, and none is written before the first letter
    // or digit. Other characters vanish without leaving a gap, so "a+b" gives "ab".
    for (char c : kept) {
        char lower = ascii_lower(c);
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
            candidate += lower;
            after_separator = false;
        } else if (c == ' ' || c == '-' || c == '.' || c == '_') {
            if (!candidate.empty() && !after_separator) {
                candidate += '_';
                after_separator = true;
            }
        }
    }
    while (!candidate.empty() && candidate.back() == '_') {
        candidate.pop_back();
    }
    while (!candidate.empty() && candidate.front() == '_') {
        candidate.erase(0, 1);
    }
    // The id has to begin with a letter. The empty test comes first, as there would be no first
    // character to look at.
    if (candidate.empty() || candidate[0] < 'a' || candidate[0] > 'z') {
        return std::nullopt;
    }
    return candidate;
}

std::expected<json::Value, json::Error> parse_json_lenient(std::string_view text) {
    // Strict parsing goes first, so a valid document is never altered. Only after a failure are
    // control characters replaced by spaces and the text parsed once more; if that fails too, the
    // error returned is the second one.
    auto strict = json::parse_value(text);
    if (strict) {
        return strict;
    }
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Works on unsigned values, since a plain char may be negative and would then pass for a
        // control character. Line breaks and tabs are replaced as well, which changes nothing
        // between tokens, where JSON treats them like spaces.
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            spaced += ' ';
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            spaced += ' ';  // U+0080 to U+009F
            ++i;
        } else {
            spaced += static_cast<char>(c);
        }
    }
    return json::parse_value(spaced);
}

// Turns each pair of line breaks into the two characters \n, the JSON escape, and drops a single
// break. Three in a row give one escape, because the third has no partner, and four give two.
std::string normalize_legacy_info_json(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\\n";
            ++i;
        } else if (text[i] != '\n') {
            out += text[i];
        }
    }
    return out;
}

// Accepts three layouts: an array of mods, an object whose "modList" is such an array, or one
// object that describes the mod itself. For a list only the first element counts; if it has no
// usable "modid", later ones are not tried.
std::optional<std::string> parse_mcmod_info_first_modid(const json::Value& document) {
    const json::Value* list = nullptr;
    if (document.is_array()) {
        list = &document;
    } else if (document.is_object()) {
        auto mod_list = document.find("modList");
        if (mod_list != document.end() && mod_list->is_array()) {
            list = &*mod_list;
        }
    }
    if (list == nullptr) {
        return non_empty_string(document, "modid");
    }
    if (list->empty()) {
        return std::nullopt;
    }
    return non_empty_string(list->front(), "modid");
}

}  // namespace utils::mod_id
