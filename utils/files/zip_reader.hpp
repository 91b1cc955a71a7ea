#pragma once

// The program's one way into zip archives, over minizip: an archive opened
// from a byte source (a file, or bytes in memory), its central directory
// walked record by record, and one entry's data read at a time. Its users
// (extraction in utils/files, the mod id search in instance/mod_id, the check
// of a loader installer) keep their own errors and bounds; here are what
// they share: minizip's error texts, which entry names count as text, and
// the empty archive minizip cannot open.

#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace utils::zip_reader {

// A short text for one of minizip's or zlib's error codes.
std::string_view error_text(int code);

// A name is text when it is flagged UTF-8 (general-purpose bit 11) and is
// valid UTF-8, or is not flagged and is plain ASCII; any other name is raw.
bool name_is_text(std::string_view name, unsigned long flag);

// ---------------------------------------------------------------------------
// Where an archive is read from

// The bytes minizip reads an archive from. `seek` takes minizip's origins
// (ZLIB_FILEFUNC_SEEK_SET, _CUR and _END).
class Source {
  public:
    virtual ~Source() = default;
    virtual std::size_t read(void* out, std::size_t want) = 0;
    virtual std::uint64_t tell() const = 0;
    virtual bool seek(std::uint64_t offset, int origin) = 0;
    // Whether a read failed, rather than met the end.
    virtual bool failed() const = 0;

  protected:
    Source() = default;
    Source(const Source&) = default;
    Source& operator=(const Source&) = default;
};

// Whether the source holds an archive without entries: it starts with an
// end-of-central-directory record that counts none (perhaps with a
// comment), which minizip refuses to open. Leaves the source at its start.
bool holds_empty_archive(Source& source);

// A file read through a buffered stdio stream, closed on destruction.
class FileSource final : public Source {
  public:
    // None when the file cannot be opened; errno tells why.
    static std::unique_ptr<FileSource> open(const std::filesystem::path& path);
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override;

    std::size_t read(void* out, std::size_t want) override;
    std::uint64_t tell() const override;
    bool seek(std::uint64_t offset, int origin) override;
    bool failed() const override;

  private:
    explicit FileSource(std::FILE* file) : file_(file) {}
    std::FILE* file_;
};

// ---------------------------------------------------------------------------
// An open archive

// One record of the central directory, as a walk meets it. The name and the
// information are valid during the visit only.
struct Record {
    ZPOS64_T index;  // its place in stored order
    std::string_view name;
    const unz_file_info64& info;
    unz64_file_pos position;
};

// A record that could not be read: its place and minizip's error.
struct RecordError {
    ZPOS64_T index;
    int code;
};

// The data of one entry, open for reading; closed when dropped.
class EntryData {
  public:
    EntryData(EntryData&& other) noexcept : zip_(std::exchange(other.zip_, nullptr)) {}
    EntryData& operator=(EntryData&&) = delete;
    ~EntryData();

    // Up to `size` bytes of the entry's data: how many, 0 at its end, or a
    // minizip or zlib error below 0.
    int read(void* out, unsigned size);
    // Where the entry's stored (compressed) data begins in the archive.
    ZPOS64_T data_offset() const;
    // Closes the data: UNZ_CRCERROR when all of it was read and its CRC-32
    // does not match. Nothing is read after it.
    int close();

  private:
    friend class Reader;
    explicit EntryData(unzFile zip) : zip_(zip) {}
    unzFile zip_;
};

// An open archive, closed on destruction. A default-made reader stands for
// an archive without entries: it lists nothing.
class Reader {
  public:
    // The archive `source` holds; the source must outlive the reader. None
    // when minizip cannot open it: not an archive, a damaged one, one that
    // spans several disks, or one without entries (`holds_empty_archive`
    // tells that one apart).
    static std::optional<Reader> open(Source& source);

    Reader() = default;
    Reader(Reader&& other) noexcept : zip_(std::exchange(other.zip_, nullptr)) {}
    Reader& operator=(Reader&& other) noexcept {
        std::swap(zip_, other.zip_);
        return *this;
    }
    ~Reader();

    // How many records the central directory counts, or minizip's error.
    std::expected<ZPOS64_T, int> count() const;
    // Visits the first `count` records in stored order, those whose names
    // are text (`name_is_text`) only; stops at the first that cannot be read.
    std::expected<void, RecordError> for_each_record(
        ZPOS64_T count, const std::function<void(const Record&)>& visit) const;
    // Where the first record is.
    std::expected<unz64_file_pos, int> first_position() const;

    // Makes the record at `position` the current one.
    std::expected<void, int> go_to(const unz64_file_pos& position) const;
    // Goes to the record at `position` and gives its information.
    std::expected<unz_file_info64, int> info_at(const unz64_file_pos& position) const;
    // Opens the current record's data.
    std::expected<EntryData, int> open_current() const;

  private:
    explicit Reader(unzFile zip) : zip_(zip) {}
    unzFile zip_ = nullptr;
};

}  // namespace utils::zip_reader
