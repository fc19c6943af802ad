// The events of the model and their ids. Every (protofilament x, layer y,
// type ev) is one possible event: 1 association at (x, y), 2 dissociation of
// (x, y), 3 hydrolysis of (x, y). Its id counts x fastest, then y, then ev:
// x + 13 (y-1) + 260000 (ev-1). The schedule builds id n at node n, so this
// numbering decides which event comes first when times are equal.
//
// The numbering leaves room for seven more types (ids up to 2,600,000) that
// have no rule and never get a rate. A never-firing entry never moves, so
// they would stand at their build nodes below every other one for the whole
// run; the schedule holds only the ids of types 1..3, with the same layout
// and the same trajectory.
#pragma once

#include <cstdint>

#include "model/lattice.h"

namespace mtsim {

inline constexpr int32_t ev_association = 1;
inline constexpr int32_t ev_dissociation = 2;
inline constexpr int32_t ev_hydrolysis = 3;

// Ids 1..kEventIds: the events of types 1..3.
inline constexpr int32_t kEventIds = 3 * kLayers * kProtofilaments;

constexpr int32_t event_id(int32_t x, int32_t y, int32_t ev) {
    return x + kProtofilaments * (y - 1) + kLayers * kProtofilaments * (ev - 1);
}

struct Event {
    int32_t x, y, ev;
};

// The inverse of event_id.
constexpr Event decode(int32_t id) {
    const uint32_t q = static_cast<uint32_t>(id) - 1;
    const uint32_t layer_and_type = q / kProtofilaments;
    return {static_cast<int32_t>(q % kProtofilaments) + 1, static_cast<int32_t>(layer_and_type % kLayers) + 1,
            static_cast<int32_t>(layer_and_type / kLayers) + 1};
}

}  // namespace mtsim
