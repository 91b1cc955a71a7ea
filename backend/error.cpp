#include "backend/error.hpp"

namespace backend::error {

std::string BackendError::report() const {
    std::string out = text;
    for (const auto& cause : causes) {
        out += ": ";
        out += cause;
    }
    return out;
}

}  // namespace backend::error
