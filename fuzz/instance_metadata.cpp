// Instance metadata documents: what reads writes in its compact form and
// reads back as the same document.
// Seeds: instance/instance_metadata_test.cpp instance/content_test.cpp

#include "instance/instance_metadata.hpp"

#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using instance::instance_metadata::InstanceMetadata;
    auto document = InstanceMetadata::deserialize(vantor::fuzz::text(data, size));
    if (!document) {
        return 0;
    }
    auto written = document->serialize();
    vantor::fuzz::check(written.has_value(), "a document that was read cannot be written");
    auto again = InstanceMetadata::deserialize(*written);
    vantor::fuzz::check(again && *again == *document, "the written document reads back differently",
                        *written);
    return 0;
}
