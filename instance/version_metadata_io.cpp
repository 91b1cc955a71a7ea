// The operations on version documents that read, fetch and store files.

#include <system_error>

#include "instance/version_metadata.hpp"
#include "utils/net/http.hpp"

using instance::rules::OsArch;

namespace instance::version_metadata {

namespace {

namespace files = utils::files;
namespace paths = utils::paths;
using utils::runtime::Task;
using Kind = VersionMetadataError::Kind;

// Keeps the lower-level error inside the document error, so that a message can go on to say what
// went wrong underneath. The source is moved, so callers hand over their error and must not use it
// again.
VersionMetadataError error(Kind kind, VersionMetadataError::Source source) {
    return VersionMetadataError::wrap(kind, std::move(source));
}

// The id names a folder and two files: it must be a single plain name.
std::expected<void, VersionMetadataError> check_id(std::string_view id) {
    // Names such as "", ".", "..", "a/b" and "a\b" are refused here. The reason given by
    // check_name travels along as the source of the InvalidVersionId error.
    if (auto name = paths::check_name(id); !name) {
        return std::unexpected(error(Kind::InvalidVersionId, std::move(name.error())));
    }
    return {};
}

// For root "/data" and id "1.0" the result is /data/versions/1.0/1.0.json.
std::expected<fs::path, VersionMetadataError> document_path(const fs::path& root,
                                                            std::string_view id) {
    // The check has to come before the path is built. The id is used as a folder, so "../../x"
    // would otherwise lead out of the versions folder.
    if (auto checked = check_id(id); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return paths::Rel::attach(root, paths::VersionsDir::metadata_path("versions", id));
}

// The failed step of reading or downloading a document, as the document's error.
VersionMetadataError from_read_or_download(files::ReadOrDownloadParsedError e) {
    using Step = files::ReadOrDownloadParsedError::Kind;
    // The kind decides which alternative of the source variant is taken out. Each case must name
    // the type that belongs to its step, because std::get throws std::bad_variant_access on a
    // mismatch.
    switch (e.kind) {
        case Step::Check:
            return error(Kind::DownloadCheckIo,
                         std::get<files::GetDownloadTasksError>(std::move(e.source)));
        case Step::Read:
            return error(Kind::ReadFileParsed,
                         std::get<files::ReadFileParsedError>(std::move(e.source)));
        case Step::Download:
            // Leaving the switch instead of returning puts the download case last, so the function
            // ends in a return whatever value the kind has.
            break;
    }
    return error(Kind::DownloadFileParsed,
                 std::get<files::DownloadFileParsedError>(std::move(e.source)));
}

// Sibling of document_path with the same check on the id. For id "1.0" it gives
// versions/1.0/1.0.jar below root.
std::expected<fs::path, VersionMetadataError> client_jar_path(const fs::path& root,
                                                              std::string_view id) {
    if (auto checked = check_id(id); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return paths::Rel::attach(root, paths::VersionsDir::client_jar_path("versions", id));
}

std::expected<utils::url::Url, VersionMetadataError> below_base(std::string_view rel,
                                                                const utils::url::Url& base) {
    auto url = paths::Rel::to_url(rel, base);
    if (!url) {
        return std::unexpected(error(Kind::BaseUrl, url.error()));
    }
    return std::move(*url);
}

// ---- one library of with_replaced_download_urls ----

struct ArtifactFacts {
    // May be empty, because the text of a download entry or of the library is taken over
    // unchanged.
    std::string sha1;
    std::uint64_t size = 0;
};

// Coroutines here never build a temporary with a destructor inside a
// co_await (a lambda, a braced value, a returned object): GCC 12 destroys
// such temporaries twice. Arguments are named first.

Task<std::expected<bool, files::IoError>> jar_exists(fs::path path) {
    // The path is captured by copy so that the job owns what it reads while it runs apart from
    // this coroutine.
    auto probe = [path]() -> std::expected<bool, files::IoError> {
        std::error_code ec;
        // With an error code the call reports failures instead of throwing. A file that does not
        // exist is a plain false; ec is set when its state could not be found out.
        bool found = fs::exists(path, ec);
        if (ec) {
            return std::unexpected(files::IoError{ec, path});
        }
        return found;
    };
    co_return co_await utils::runtime::spawn_blocking(std::move(probe));
}

Task<std::expected<std::uint64_t, files::IoError>> size_of(fs::path path) {
    auto measure = [path]() -> std::expected<std::uint64_t, files::IoError> {
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        // On failure file_size returns the largest value of its type, so ec must be looked at
        // before the size is used.
        if (ec) {
            return std::unexpected(files::IoError{ec, path});
        }
        return static_cast<std::uint64_t>(size);
    };
    co_return co_await utils::runtime::spawn_blocking(std::move(measure));
}

// One kind covers the three local steps on a jar: looking for it, measuring it and hashing it. The
// path is kept next to the cause to tell which jar failed.
VersionMetadataError hash_file_io(fs::path path, files::IoError cause) {
    return VersionMetadataError{
        Kind::HashFileIo, VersionMetadataError::LibraryFile{std::move(path), std::move(cause)}};
}

// The SHA-1 and size of a repository library's artifact: given by the
// library, or read from its jar, which is fetched first when missing.
Task<std::expected<ArtifactFacts, VersionMetadataError>> repository_artifact(
    Library library, utils::http::Client client, fs::path data_dir) {
    // The path is worked out even when both facts are given, so a malformed name fails as
    // Kind::Library before the disk or the network is touched.
    auto jar = get_path(library.name, data_dir);
    if (!jar) {
        co_return std::unexpected(error(Kind::Library, std::move(jar.error())));
    }
    // Presence counts, not content: an empty SHA-1 or a size of 0 is still a given fact. With sha1
    // "given-sha1" and size 77 the answer is exactly that, and no jar needs to exist.
    if (library.sha1 && library.size) {
        co_return ArtifactFacts{*library.sha1, *library.size};
    }
    auto found = co_await jar_exists(*jar);
    if (!found) {
        co_return std::unexpected(hash_file_io(*jar, std::move(found.error())));
    }
    // Two different questions: the test above asks whether the probe failed, this one whether the
    // jar is there.
    if (!*found) {
        auto url = get_inferred_url(library);
        if (!url) {
            co_return std::unexpected(error(Kind::Library, std::move(url.error())));
        }
        // What the library promises is checked before the jar is kept.
        files::ExpectedContent expected;
        // At most one of these two has a value here, since a library that gives both has returned
        // above.
        expected.size = library.size;
        expected.sha1 = library.sha1;
        // The URL and the path are passed without a move because both are needed later: the URL in
        // the error, the path for measuring and hashing.
        auto fetched = co_await files::download_file(client, *url, *jar, std::move(expected));
        if (!fetched) {
            co_return std::unexpected(VersionMetadataError{
                Kind::DownloadLibrary, VersionMetadataError::LibraryDownload{
                                           std::move(*url), std::move(fetched.error())}});
        }
    }
    // From here on the jar is on disk. A fact given by the library wins over the file, so with
    // sha1 "kept-sha1" and no size, only the size is read from the jar.
    ArtifactFacts facts;
    if (library.size) {
        facts.size = *library.size;
    } else {
        auto size = co_await size_of(*jar);
        if (!size) {
            co_return std::unexpected(hash_file_io(*jar, std::move(size.error())));
        }
        facts.size = *size;
    }
    if (library.sha1) {
        facts.sha1 = *library.sha1;
    } else {
        auto sha1 = co_await files::hash_file(*jar);
        if (!sha1) {
            co_return std::unexpected(hash_file_io(*jar, std::move(sha1.error())));
        }
        facts.sha1 = std::move(*sha1);
    }
    co_return facts;
}

Task<std::expected<Library, VersionMetadataError>> replaced_library(Library library,
                                                                    utils::http::Client client,
                                                                    utils::url::Url base,
                                                                    fs::path data_dir) {
    // Decides where the artifact's facts come from. A downloads object wins over the repository
    // url even when it holds no artifact, so a library with "downloads": {} and a url ends up
    // without one. A library with neither also stays without an artifact, which is not an error.
    std::optional<ArtifactFacts> artifact;
    if (library.downloads) {
        if (const auto& given = library.downloads->artifact) {
            artifact = ArtifactFacts{given->sha1, given->size};
        }
    } else if (library.url) {
        // The library is copied into the call because its name, rules and natives are still needed
        // below. The client is moved, as this is its last use.
        auto facts = co_await repository_artifact(library, std::move(client), data_dir);
        if (!facts) {
            co_return std::unexpected(std::move(facts.error()));
        }
        artifact = std::move(*facts);
    }

    LibraryDownloads downloads;
    if (artifact) {
        // The path is derived from the coordinate and not from the old link, so "g:a:1" gives
        // g/a/1/a-1.jar even when the link ended in a.jar.
        auto rel = get_rel_path(library.name);
        if (!rel) {
            co_return std::unexpected(error(Kind::Library, std::move(rel.error())));
        }
        // get_rel_path starts below the libraries folder, so its root is joined on here. The
        // native paths further down already include it and must not be joined again.
        auto url = below_base(paths::Rel::join(paths::LibrariesDir::root(), *rel), base);
        if (!url) {
            co_return std::unexpected(std::move(url.error()));
        }
        downloads.artifact = Download{std::move(artifact->sha1), std::move(*url), artifact->size};
    }
    if (library.downloads && library.downloads->classifiers) {
        std::map<std::string, Download> classifiers;
        for (const auto& [classifier, download] : *library.downloads->classifiers) {
            auto rel = get_native_rel_path(library.name, classifier, download);
            if (!rel) {
                co_return std::unexpected(error(Kind::Library, std::move(rel.error())));
            }
            auto url = below_base(*rel, base);
            if (!url) {
                co_return std::unexpected(std::move(url.error()));
            }
            classifiers.emplace(classifier,
                                Download{download.sha1, std::move(*url), download.size});
        }
        downloads.classifiers = std::move(classifiers);
    }
    // The values are positional. The three empty ones are url, sha1 and size: their content now
    // lives in downloads, which is set even when it has nothing in it.
    co_return Library{std::move(library.name),
                      std::move(downloads),
                      std::move(library.rules),
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      std::move(library.natives)};
}

}  // namespace

// Works on the disk alone. The parameters are taken by value because a coroutine can outlive its
// caller's temporaries. A missing file and a file that does not parse share Kind::ReadFileParsed
// and differ in their source.
Task<std::expected<VersionMetadata, VersionMetadataError>> read_local(fs::path root,
                                                                      std::string id) {
    auto path = document_path(root, id);
    if (!path) {
        co_return std::unexpected(std::move(path.error()));
    }
    auto version = co_await files::read_file_parsed<VersionMetadata>(std::move(*path));
    if (!version) {
        co_return std::unexpected(error(Kind::ReadFileParsed, std::move(version.error())));
    }
    co_return std::move(*version);
}

// A stored document whose SHA-1 matches is used as it is; a missing or different one is
// downloaded. One that matches but does not parse is an error and is not fetched again.
Task<std::expected<VersionMetadata, VersionMetadataError>> read_or_download(
    utils::http::Client client, manifest::VersionMetadataInfo info, fs::path root) {
    auto path = document_path(root, info.id);
    if (!path) {
        co_return std::unexpected(std::move(path.error()));
    }
    // The members of info are moved out here, so the id had to be used first. The reference states
    // no size, hence the empty last value: the SHA-1 alone decides whether a stored file matches.
    files::CheckTask check{std::move(info.url), std::move(info.sha1), std::move(*path),
                           std::nullopt};
    auto version = co_await files::read_or_download_parsed<VersionMetadata>(std::move(client),
                                                                            std::move(check));
    if (!version) {
        co_return std::unexpected(from_read_or_download(std::move(version.error())));
    }
    co_return std::move(*version);
}

// The tasks come in a fixed order: asset objects, the client jar, then the libraries in document
// order. The asset index is read or downloaded during the call, because the list of objects is
// inside it; the other files are only listed. The first failure drops the whole list.
Task<std::expected<std::vector<files::CheckTask>, VersionMetadataError>> get_check_tasks(
    VersionMetadata version, utils::http::Client client, fs::path root,
    paths::ResourcesUrlBase resources_url_base, std::optional<OsArch> platform) {
    std::vector<files::CheckTask> tasks;
    if (version.asset_index) {
        auto index = co_await assets::read_or_download(*version.asset_index, root, client);
        if (!index) {
            co_return std::unexpected(error(Kind::AssetsMetadata, std::move(index.error())));
        }
        auto objects = assets::get_check_tasks(*index, root, resources_url_base, false);
        if (!objects) {
            co_return std::unexpected(error(Kind::AssetsMetadata, std::move(objects.error())));
        }
        // This assignment replaces the list instead of adding to it, so the assets have to stay
        // the first step.
        tasks = std::move(*objects);
    }
    if (version.downloads && version.downloads->client) {
        auto jar = client_jar_path(root, version.id);
        if (!jar) {
            co_return std::unexpected(std::move(jar.error()));
        }
        tasks.push_back(get_check_task(*version.downloads->client, std::move(*jar)));
    }
    // A library's rules are not looked at, so jars meant for another system are listed too. The
    // platform only selects native jars; without one, the natives of all platforms are listed.
    for (const auto& library : version.libraries) {
        auto library_tasks = get_check_tasks(library, root, platform);
        if (!library_tasks) {
            // The version id is added because the library error names the library but not the
            // document it stands in.
            co_return std::unexpected(VersionMetadataError{
                Kind::LibraryInVersion,
                VersionMetadataError::InVersion{version.id, std::move(library_tasks.error())}});
        }
        tasks.insert(tasks.end(), std::make_move_iterator(library_tasks->begin()),
                     std::make_move_iterator(library_tasks->end()));
    }
    co_return tasks;
}

// Returns the document with its client, asset index and library links pointing below base_url.
// Jars may be downloaded into data_dir on the way, when a repository library does not state both
// its SHA-1 and its size.
Task<std::expected<VersionMetadata, VersionMetadataError>> with_replaced_download_urls(
    VersionMetadata version, utils::http::Client client, utils::url::Url base_url,
    fs::path data_dir) {
    // The libraries are taken out before the rest of the document is moved, so out starts with an
    // empty list that is refilled in the same order.
    std::vector<Library> libraries = std::move(version.libraries);
    VersionMetadata out = std::move(version);
    out.libraries.clear();
    out.libraries.reserve(libraries.size());
    if (out.downloads && out.downloads->client) {
        // The id matters only for the path of the client jar, so it is checked only when there is
        // a client entry.
        if (auto checked = check_id(out.id); !checked) {
            co_return std::unexpected(std::move(checked.error()));
        }
        auto url = below_base(paths::VersionsDir::client_jar_path("versions", out.id), base_url);
        if (!url) {
            co_return std::unexpected(std::move(url.error()));
        }
        // Only the link changes; the SHA-1 and the size still describe the same file.
        out.downloads->client->url = std::move(*url);
    }
    // The first call below is made for its check alone and its path is dropped: an index id such
    // as "a/b" must be refused before it becomes part of a URL.
    if (out.asset_index) {
        // Only the index's own id names its file.
        if (auto checked = assets::get_asset_index_path(data_dir, out.asset_index->id); !checked) {
            co_return std::unexpected(error(Kind::AssetsMetadata, std::move(checked.error())));
        }
        auto url =
            below_base(paths::AssetsDir::asset_index_path("assets", out.asset_index->id), base_url);
        if (!url) {
            co_return std::unexpected(std::move(url.error()));
        }
        out.asset_index->url = std::move(*url);
    }
    // The libraries are handled one after another. The first failure ends the rewrite, but jars
    // already fetched for earlier libraries stay on disk. Client, base and folder are copied
    // because the next round needs them again.
    for (auto& library : libraries) {
        auto replaced = co_await replaced_library(std::move(library), client, base_url, data_dir);
        if (!replaced) {
            co_return std::unexpected(std::move(replaced.error()));
        }
        out.libraries.push_back(std::move(*replaced));
    }
    co_return out;
}

// Nothing is stored and no SHA-1 is compared. A malformed URL, a failed request and a body that is
// not a version document all come back as Kind::Http.
Task<std::expected<VersionMetadata, VersionMetadataError>> fetch(utils::http::Client client,
                                                                 std::string url) {
    auto request = utils::http::Request::get(url);
    auto version =
        co_await utils::http::fetch_json<VersionMetadata>(std::move(client), std::move(request));
    if (!version) {
        co_return std::unexpected(error(Kind::Http, std::move(version.error())));
    }
    co_return std::move(*version);
}

}  // namespace instance::version_metadata
