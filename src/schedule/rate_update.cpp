#include "schedule/rate_update.h"

namespace mtsim {

void Simulation::model1_updaterate(int32_t x, int32_t y, int32_t ev) {
    switch (ev) {
        case ev_association: updaterate<ev_association>(x, y); break;
        case ev_dissociation: updaterate<ev_dissociation>(x, y); break;
        case ev_hydrolysis: updaterate<ev_hydrolysis>(x, y); break;
        default: break;  // reserved types have no rule and stay never-firing
    }
}

}  // namespace mtsim
