/*
 * Builds zip archives byte by byte and tar.gz archives through libarchive, so tests control the
 * names, modes, sizes and checksums inside. zip_bytes grows three strings, the local headers with
 * their data, the central directory and the end records, and joins them in that order; the offsets
 * it records are lengths of what comes before. The metadata, class and nested jar helpers make
 * ZipEntry values for it, and a nested jar is its own output used as another entry's data. The tar
 * writer shares no state with the zip code.
 */
#include "testing/archives.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace vantor::test::archives {
namespace {

// Appends the low 16 bits, low byte first as zip wants, whatever the byte order of the machine:
// 0x0102 becomes the bytes 02 01. Higher bits are dropped without an error.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

std::string raw_deflate(const std::string& data) {
    z_stream z{};
    // A negative window size gives a bare deflate stream without zlib's header and checksum, as
    // zip entries hold it; the zip headers carry their own CRC-32.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound is the largest size the output can reach, so one deflate call with Z_FINISH can
    // end the stream and no loop is needed.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

}  // namespace

std::string zip_bytes(const std::vector<ZipEntry>& entries, const ZipLayout& layout) {
    constexpr std::uint32_t VERSION_NEEDED = 20;
    constexpr std::uint32_t DOS_DATE = (44u << 9) | (1u << 5) | 1u;  // 2024-01-01
    struct Written {
        std::string record;  // its central record
    };
    // One element per entry, shared ones included, so that a position in `entries` is also a
    // position here and a shared entry can be shared in turn.
    std::vector<Written> written;
    std::string body;
    std::string central;
    for (const auto& e : entries) {
        if (e.shares_data_of) {
            // The earlier entry's central record under this entry's name.
            Written w = written.at(*e.shares_data_of);
            // A central record is 46 fixed bytes and then the name, with the name's length at
            // bytes 28 and 29. Those two are replaced and the other fixed bytes kept, among them
            // the sizes, the CRC and the offset of the earlier local header.
            std::string record = w.record.substr(0, 28);
            put16(record, static_cast<std::uint32_t>(e.name.size()));
            central += record + w.record.substr(30, 16) + e.name;
            written.push_back(std::move(w));
            continue;
        }
        // An overridden method number is only a label: the data then goes in uncompressed even
        // when `method` says Deflated.
        bool deflate = e.method == ZipEntry::Method::Deflated && !e.method_override;
        std::string stored = deflate ? raw_deflate(e.data) : e.data;
        std::uint32_t method = e.method_override ? *e.method_override : (deflate ? 8 : 0);
        auto crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        if (e.bad_crc) {
            // XOR with a nonzero value changes any CRC, so the result can never match by chance.
            crc ^= 0xdeadbeef;
        }
        std::uint32_t flags = e.utf8_flag ? (1u << 11) : 0;
        // The high byte names the system that made the entry; 3 is Unix, which tells readers that
        // the upper half of the external attributes is a mode. Mode 0100755 is 0x81ed and gives
        // 0x81ed0000.
        std::uint32_t made_by = e.unix_mode ? ((3u << 8) | VERSION_NEEDED) : VERSION_NEEDED;
        std::uint32_t external = e.unix_mode ? (*e.unix_mode << 16) : 0;
        if (!e.name.empty() && e.name.back() == '/') {
            external |= 0x10;  // MS-DOS directory attribute
        }
        auto offset = static_cast<std::uint32_t>(body.size());

        const std::size_t record_at = central.size();
        put32(body, 0x04034b50);
        put16(body, VERSION_NEEDED);
        put16(body, flags);
        put16(body, method);
        put16(body, 0);
        put16(body, DOS_DATE);
        put32(body, crc);
        // Only the uncompressed size follows declared_size; the compressed size stays true, so
        // readers still find the end of the data.
        auto recorded_size = e.declared_size ? *e.declared_size : e.data.size();
        put32(body, static_cast<std::uint32_t>(stored.size()));
        put32(body, static_cast<std::uint32_t>(recorded_size));
        put16(body, static_cast<std::uint32_t>(e.name.size()));
        put16(body, 0);
        body += e.name;
        body += stored;

        put32(central, 0x02014b50);
        put16(central, made_by);
        put16(central, VERSION_NEEDED);
        put16(central, flags);
        put16(central, method);
        put16(central, 0);
        put16(central, DOS_DATE);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(stored.size()));
        put32(central, static_cast<std::uint32_t>(recorded_size));
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);  // extra field
        put16(central, 0);  // comment
        put16(central, 0);  // disk number
        put16(central, 0);  // internal attributes
        put32(central, external);
        put32(central, offset);
        central += e.name;
        written.push_back({central.substr(record_at)});
    }
    std::string end;
    std::uint32_t listed = static_cast<std::uint32_t>(entries.size());
    if (layout.zip64_end) {
        // The zip64 end record holds the real count; the classic one says
        // to look there.
        auto zip64_offset = static_cast<std::uint32_t>(body.size() + central.size());
        put32(end, 0x06064b50);
        // The size counts what follows this field and its high half: 56 bytes in all less the
        // first 12 is 44.
        put32(end, 44);
        put32(end, 0);  // size of the record: the high half
        put16(end, VERSION_NEEDED);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put32(end, listed);
        put32(end, 0);
        put32(end, listed);
        put32(end, 0);
        put32(end, static_cast<std::uint32_t>(central.size()));
        put32(end, 0);
        put32(end, static_cast<std::uint32_t>(body.size()));
        put32(end, 0);
        put32(end, 0x07064b50);  // the locator
        put32(end, 0);
        put32(end, zip64_offset);
        put32(end, 0);
        put32(end, 1);
        listed = 0xffff;
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // Without the zip64 record a count above 65,535 is capped, where put16 alone would wrap:
    // 65,536 would be written as 0.
    put16(end, std::min<std::uint32_t>(listed, 0xffff));
    put16(end, std::min<std::uint32_t>(listed, 0xffff));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(body.size()));
    put16(end, 0);
    return body + central + end;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
               const ZipLayout& layout) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << zip_bytes(entries, layout);
    // Closing flushes the buffer, so a write that fails only then, on a full disk for example,
    // still shows in the test below.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write zip archive " + path.string());
    }
}

ZipEntry fabric_metadata(std::string_view mod_id) {
    return {.name = "fabric.mod.json",
            .data = std::string(R"({"schemaVersion":1,"id":")") + std::string(mod_id) +
                    R"(","version":"1.0.0","name":"A mod"})"};
}

ZipEntry mods_toml_metadata(std::string_view mod_id, std::string_view name) {
    return {.name = std::string(name),
            .data =
                "modLoader=\"javafml\"\nloaderVersion=\"[47,)\"\nlicense=\"MIT\"\n\n"
                "[[mods]]\nmodId=\"" +
                std::string(mod_id) + "\"\nversion=\"1.0.0\"\ndisplayName=\"A mod\"\n"};
}

ZipEntry mcmod_info_metadata(std::string_view mod_id) {
    return {.name = "mcmod.info",
            .data = std::string(R"([{"modid":")") + std::string(mod_id) +
                    R"(","name":"A mod","version":"1.0"}])"};
}

ZipEntry class_entry(std::string_view name, std::size_t size) {
    std::string data(size, '\0');
    // A xorshift generator with a fixed start: the same size gives the same bytes on each run. The
    // start must not be zero, because shifts and XOR would keep it zero and the data would
    // compress.
    std::uint32_t x = 2463534242u;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return {.name = std::string(name), .data = std::move(data)};
}

ZipEntry nested_jar(std::string_view name, const std::vector<ZipEntry>& entries) {
    return {.name = std::string(name), .data = zip_bytes(entries)};
}

void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                              archive_write_free);
    auto check = [&](int rc) {
        if (rc != ARCHIVE_OK) {
            throw std::runtime_error(std::string("libarchive: ") + archive_error_string(a.get()));
        }
    };
    // The filter and the format have to be chosen before the file is opened.
    check(archive_write_add_filter_gzip(a.get()));
    check(archive_write_set_format_pax_restricted(a.get()));
    check(archive_write_open_filename(a.get(), path.c_str()));
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_copy_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        archive_entry_set_mtime(entry.get(), 1704067200, 0);
        switch (e.type) {
            case TarEntry::Type::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
                break;
            case TarEntry::Type::Directory:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case TarEntry::Type::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_copy_symlink(entry.get(), e.link_target.c_str());
                break;
            case TarEntry::Type::Hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_copy_hardlink(entry.get(), e.link_target.c_str());
                break;
            case TarEntry::Type::Fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
        }
        check(archive_write_header(a.get(), entry.get()));
        if (e.type == TarEntry::Type::File && !e.data.empty() &&
            archive_write_data(a.get(), e.data.data(), e.data.size()) < 0) {
            // archive_write_data returns a byte count, not a status, so a negative result is
            // turned into one that `check` throws on.
            check(ARCHIVE_FATAL);
        }
    }
    // Closed by hand because this writes the end of the archive; the deleter would do it too but
    // drop the error.
    check(archive_write_close(a.get()));
}

}  // namespace vantor::test::archives
