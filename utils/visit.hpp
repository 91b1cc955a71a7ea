#pragma once

// One handler per alternative for `std::visit`. A set built only from
// handlers that take an alternative by non-const reference accepts nothing
// else, so a variant that gains an alternative no handler names stops
// compiling instead of dropping the new value.

namespace utils::visit {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace utils::visit
