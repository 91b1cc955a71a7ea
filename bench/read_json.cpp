// Typed reads of the documents the launcher parses most: game version
// documents, asset indexes and instance metadata.
//
//   vantor-bench read-json FILES...
//
// A file named "meta.json" is read as instance metadata, a file in a folder
// named "indexes" as an asset index, any other as a version document. Each
// kind's bytes are read ROUNDS times (VANTOR_BENCH_ROUNDS, 5 by default)
// and the median is reported beside simdjson's DOM parse of the same bytes.
// The last line is one JSON object with the figures.

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "bench/document_figures.hpp"
#include "bench/mode.hpp"
#include "instance/assets.hpp"
#include "instance/instance_metadata.hpp"
#include "instance/version_metadata.hpp"
#include "utils/error.hpp"
#include "utils/files/files.hpp"
#include "utils/text/json.hpp"

namespace bench {
namespace {

using documents::Document;

enum class DocumentKind { Version, AssetIndex, InstanceMetadata };

// A document that could not be read, or not read as its kind.
struct DocumentError {
    enum class Kind { Read, Parse };
    Kind kind;
    std::string path;
    std::variant<utils::files::IoError, utils::json::Error> source;

    // "{path}: {cause}".
    std::string message() const {
        return utils::error::with_cause(path, utils::error::cause_message(source));
    }
    bool operator==(const DocumentError&) const = default;
};

DocumentKind kind_of(const std::filesystem::path& path) {
    if (path.filename() == "meta.json") {
        return DocumentKind::InstanceMetadata;
    }
    if (path.parent_path().filename() == "indexes") {
        return DocumentKind::AssetIndex;
    }
    return DocumentKind::Version;
}

// Reads each document as its kind; the first failure, if any.
std::optional<DocumentError> read_typed(DocumentKind kind, const std::vector<Document>& docs) {
    for (const auto& d : docs) {
        std::optional<utils::json::Error> error;
        switch (kind) {
            case DocumentKind::Version:
                if (auto v = instance::version_metadata::parse(d.bytes); !v) {
                    error = v.error();
                }
                break;
            case DocumentKind::AssetIndex:
                if (auto v = utils::json::from_str<instance::assets::AssetsMetadata>(d.bytes); !v) {
                    error = v.error();
                }
                break;
            case DocumentKind::InstanceMetadata:
                if (auto v = instance::instance_metadata::InstanceMetadata::deserialize(d.bytes);
                    !v) {
                    error = v.error();
                }
                break;
        }
        if (error) {
            return DocumentError{DocumentError::Kind::Parse, d.path.string(), std::move(*error)};
        }
    }
    return std::nullopt;
}

int rounds() {
    const char* text = std::getenv("VANTOR_BENCH_ROUNDS");
    const int n = text ? std::atoi(text) : 5;
    return n > 0 ? n : 5;
}

int run(std::span<char*> args) {
    if (args.empty()) {
        return 2;
    }
    std::map<DocumentKind, std::vector<Document>> by_kind;
    for (char* arg : args) {
        std::filesystem::path path(arg);
        auto bytes = utils::files::read_file_sync(path);
        if (!bytes) {
            return fail(
                DocumentError{DocumentError::Kind::Read, path.string(), std::move(bytes.error())}
                    .message());
        }
        simdjson::padded_string padded(*bytes);
        by_kind[kind_of(path)].push_back(Document{path, std::move(*bytes), std::move(padded)});
    }
    const int n = rounds();
    simdjson::dom::parser parser;
    std::string figures;
    for (const auto& [kind, docs] : by_kind) {
        if (auto error = read_typed(kind, docs)) {
            return fail(error->message());
        }
        if (!documents::simdjson_parse_all(parser, docs)) {
            return fail("simdjson does not parse every document");
        }
        const auto bytes = documents::total_bytes(docs);
        const double typed_ms = documents::median_ms(n, [&] { read_typed(kind, docs); });
        const double simdjson_ms =
            documents::median_ms(n, [&] { documents::simdjson_parse_all(parser, docs); });
        const char* name = kind == DocumentKind::Version      ? "version"
                           : kind == DocumentKind::AssetIndex ? "asset_index"
                                                              : "instance_metadata";
        fmt::print(
            "{}: {} files, {} bytes: typed {:.2f} ms ({:.0f} MB/s), simdjson {:.2f} ms "
            "({:.0f} MB/s), {:.3f} x simdjson\n",
            name, docs.size(), bytes, typed_ms, documents::mb_per_s(bytes, typed_ms), simdjson_ms,
            documents::mb_per_s(bytes, simdjson_ms), simdjson_ms / typed_ms);
        figures += fmt::format(
            "{}\"{}\":{{\"files\":{},\"bytes\":{},\"typed_ms\":{:.3f},\"typed_mb_s\":{:.1f},"
            "\"simdjson_ms\":{:.3f},\"simdjson_mb_s\":{:.1f},\"speed_vs_simdjson\":{:.3f}}}",
            figures.empty() ? "" : ",", name, docs.size(), bytes, typed_ms,
            documents::mb_per_s(bytes, typed_ms), simdjson_ms,
            documents::mb_per_s(bytes, simdjson_ms), simdjson_ms / typed_ms);
    }
    fmt::print("{{{}}}\n", figures);
    return 0;
}

const bool registered = register_mode({"read-json", "FILES...", run});

}  // namespace
}  // namespace bench
