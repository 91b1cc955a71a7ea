/*
 * Reads zip archives with minizip out of a Source, such as the buffered file behind FileSource.
 * Reader::open hands minizip a set of callbacks that forward to the source, which has to outlive
 * the reader. A caller walks the central directory with count and for_each_record, keeps the
 * positions it gets, and later uses go_to, open_current and EntryData to read the data. The reader
 * and its EntryData share one minizip handle with a single current entry, so entries are read one
 * at a time.
 */
#include "utils/files/zip_reader.hpp"

#include <sys/types.h>

#include <algorithm>
#include <string>

#include "utils/text/text.hpp"

namespace utils::zip_reader {

namespace {
constexpr unsigned long FLAG_UTF8 = 1u << 11;
}  // namespace

// Takes minizip's codes and zlib's alike, since reading an entry can return either. The views
// point to string literals and stay valid.
std::string_view error_text(int code) {
    switch (code) {
        case UNZ_ERRNO:
            return "read error";
        case UNZ_PARAMERROR:
            return "invalid parameter";
        case UNZ_BADZIPFILE:
            return "damaged or unsupported zip data";
        case UNZ_INTERNALERROR:
            return "internal error";
        case UNZ_CRCERROR:
            return "CRC-32 mismatch";
        case Z_DATA_ERROR:
            return "corrupt compressed data";
        case Z_MEM_ERROR:
            return "out of memory";
        case Z_BUF_ERROR:
            return "compressed data ends early";
        default:
            return "unknown error";
    }
}

// Without the UTF-8 flag the name's encoding is not known, so only ASCII bytes, which read the
// same in the usual code pages, count as text. An empty name passes.
bool name_is_text(std::string_view name, unsigned long flag) {
    if (flag & FLAG_UTF8) {
        return text::is_valid_utf8(name);
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ---------------------------------------------------------------------------
// Sources

namespace {

// An end-of-central-directory record that counts no entries.
bool is_empty_archive_head(const unsigned char* head, std::size_t size) {
    // The size is tested first, so a short read never leads to bytes that were not filled in. 22
    // bytes is the record without its comment; bytes 8 to 11 hold the two entry counts.
    return size >= 22 && head[0] == 'P' && head[1] == 'K' && head[2] == 5 && head[3] == 6 &&
           head[8] == 0 && head[9] == 0 && head[10] == 0 && head[11] == 0;
}

}  // namespace

// Moves the source: it is rewound before and after the read, and the caller's old position is
// lost.
bool holds_empty_archive(Source& source) {
    unsigned char head[22];
    source.seek(0, ZLIB_FILEFUNC_SEEK_SET);
    std::size_t n = source.read(head, sizeof head);
    source.seek(0, ZLIB_FILEFUNC_SEEK_SET);
    return is_empty_archive_head(head, n);
}

namespace {

constexpr std::size_t FILE_BUFFER = 8192;

}  // namespace

// Returns null when the file cannot be opened, with errno still telling why; extraction builds its
// error from that.
std::unique_ptr<FileSource> FileSource::open(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return nullptr;
    }
    // Must come before the first read or seek on the stream.
    std::setvbuf(file, nullptr, _IOFBF, FILE_BUFFER);
    return std::unique_ptr<FileSource>(new FileSource(file));
}

FileSource::~FileSource() {
    std::fclose(file_);
}

// A short count means the end or an error; failed() tells which.
std::size_t FileSource::read(void* out, std::size_t want) {
    return std::fread(out, 1, want, file_);
}

std::uint64_t FileSource::tell() const {
    return static_cast<std::uint64_t>(::ftello(file_));
}

bool FileSource::seek(std::uint64_t offset, int origin) {
    int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                 : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                    : SEEK_SET;
    return ::fseeko(file_, static_cast<off_t>(offset), whence) == 0;
}

bool FileSource::failed() const {
    return std::ferror(file_) != 0;
}

// ---------------------------------------------------------------------------
// The archive

namespace {

// minizip reads through these callbacks; the stream they get is the source.
Source& source_of(voidpf stream) {
    // The cast is valid because opaque is set from a Source pointer, and source_open returns it
    // unchanged as the stream.
    return *static_cast<Source*>(stream);
}
voidpf source_open(voidpf opaque, const void*, int) {
    return opaque;
}
uLong source_read(voidpf, voidpf stream, void* buf, uLong size) {
    return static_cast<uLong>(source_of(stream).read(buf, size));
}
uLong source_write(voidpf, voidpf, const void*, uLong) {
    return 0;
}
ZPOS64_T source_tell(voidpf, voidpf stream) {
    return source_of(stream).tell();
}
// minizip expects zero for success, the reverse of the bool that seek returns.
long source_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    return source_of(stream).seek(offset, origin) ? 0 : -1;
}
// The source belongs to the caller, who closes it.
int source_close(voidpf, voidpf) {
    return 0;
}
int source_error(voidpf, voidpf stream) {
    return source_of(stream).failed() ? 1 : 0;
}

}  // namespace

std::optional<Reader> Reader::open(Source& source) {
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = source_open;
    funcs.zread_file = source_read;
    funcs.zwrite_file = source_write;
    funcs.ztell64_file = source_tell;
    funcs.zseek64_file = source_seek;
    funcs.zclose_file = source_close;
    funcs.zerror_file = source_error;
    funcs.opaque = &source;
    // minizip copies the callback table, so the local one may go away, but it keeps the pointer to
    // the source. The name is only a placeholder that source_open ignores.
    unzFile zip = unzOpen2_64("archive", &funcs);
    if (zip == nullptr) {
        return std::nullopt;
    }
    return Reader(zip);
}

Reader::~Reader() {
    if (zip_ != nullptr) {
        unzClose(zip_);
    }
}

std::expected<ZPOS64_T, int> Reader::count() const {
    // A reader without a handle stands for an archive with no entries; a count of 0 also keeps
    // for_each_record from touching the handle.
    if (zip_ == nullptr) {
        return 0;
    }
    unz_global_info64 global{};
    if (int err = unzGetGlobalInfo64(zip_, &global); err != UNZ_OK) {
        return std::unexpected(err);
    }
    return global.number_entry;
}

// Stops at the first record that cannot be read and reports its index. Records whose names are not
// text are skipped but still counted, so indexes match the stored order. The name given to visit
// points into a buffer the next record overwrites, so visit must copy it to keep it.
std::expected<void, RecordError> Reader::for_each_record(
    ZPOS64_T count, const std::function<void(const Record&)>& visit) const {
    std::string name(256, '\0');
    for (ZPOS64_T i = 0; i < count; ++i) {
        int err = i == 0 ? unzGoToFirstFile(zip_) : unzGoToNextFile(zip_);
        unz_file_info64 info{};
        if (err == UNZ_OK) {
            err = unzGetCurrentFileInfo64(zip_, &info, name.data(), name.size(), nullptr, 0,
                                          nullptr, 0);
        }
        // minizip reports the full name length even when it copied less. A name of 300 bytes first
        // fills the 256-byte buffer, which then grows to 300 for a second call; the larger buffer
        // is kept for later records.
        if (err == UNZ_OK && info.size_filename > name.size()) {
            name.resize(info.size_filename);
            err = unzGetCurrentFileInfo64(zip_, &info, name.data(), name.size(), nullptr, 0,
                                          nullptr, 0);
        }
        unz64_file_pos position{};
        if (err == UNZ_OK) {
            err = unzGetFilePos64(zip_, &position);
        }
        if (err != UNZ_OK) {
            return std::unexpected(RecordError{i, err});
        }
        // The length comes from the record, as a name that fills the buffer has no terminating
        // NUL.
        std::string_view text(name.data(), info.size_filename);
        if (name_is_text(text, info.flag)) {
            visit(Record{i, text, info, position});
        }
    }
    return {};
}

std::expected<unz64_file_pos, int> Reader::first_position() const {
    unz64_file_pos first{};
    int err = unzGoToFirstFile(zip_);
    if (err == UNZ_OK) {
        err = unzGetFilePos64(zip_, &first);
    }
    if (err != UNZ_OK) {
        return std::unexpected(err);
    }
    return first;
}

// Makes the entry at the position current for open_current. The position must come from this same
// archive.
std::expected<void, int> Reader::go_to(const unz64_file_pos& position) const {
    if (int err = unzGoToFilePos64(zip_, &position); err != UNZ_OK) {
        return std::unexpected(err);
    }
    return {};
}

// Passes no name buffer, as only the fixed fields are wanted. It moves the current entry as go_to
// does.
std::expected<unz_file_info64, int> Reader::info_at(const unz64_file_pos& position) const {
    unz_file_info64 info{};
    int err = unzGoToFilePos64(zip_, &position);
    if (err == UNZ_OK) {
        err = unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    }
    if (err != UNZ_OK) {
        return std::unexpected(err);
    }
    return info;
}

std::expected<EntryData, int> Reader::open_current() const {
    if (int err = unzOpenCurrentFile(zip_); err != UNZ_OK) {
        return std::unexpected(err);
    }
    return EntryData(zip_);
}

// Drops the result of closing, so a caller that needs the CRC verdict calls close() itself.
EntryData::~EntryData() {
    if (zip_ != nullptr) {
        unzCloseCurrentFile(zip_);
    }
}

// Returns the number of bytes read, 0 at the end of the entry, or a negative code for error_text.
int EntryData::read(void* out, unsigned size) {
    return unzReadCurrentFile(zip_, out, size);
}

// Moves on as compressed data is read, so it gives the start of the data only before the first
// read.
ZPOS64_T EntryData::data_offset() const {
    return unzGetCurrentFileZStreamPos64(zip_);
}

// minizip compares the CRC-32 here, and only if the entry was read to its end. The handle is
// cleared so the destructor does not close the entry again.
int EntryData::close() {
    return unzCloseCurrentFile(std::exchange(zip_, nullptr));
}

}  // namespace utils::zip_reader
