#pragma once
// gtest prints a data.dat record by its values (hexadecimal, as the list writes stamps).

#include "engine/list/data_file.h"

#include <ostream>

namespace engine {

inline void PrintTo(const DataRecord& record, std::ostream* out) {
    *out << "{stamp " << std::hex << record.stamp << ", floor ";
    if (record.floor) {
        *out << *record.floor;
    } else {
        *out << "none";
    }
    *out << std::dec << '}';
}

}  // namespace engine
