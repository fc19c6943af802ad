// When the tube has shrunk back to nearly its seed, the GDP-tubulin left in
// layers 4 and 5 is restored to GTP so that the stump can grow again: the
// subunits above then sit on GTP, and the restored sites can hydrolyse again.
#include "model/model.h"

namespace mtsim {

void Model::model1_reset() {
    for (int32_t x = 1; x <= kProtofilaments; ++x) {
        for (int32_t y = 4; y <= 5; ++y) {
            if (!lattice.filled(x, y) || lattice.gtp(x, y)) continue;
            ++lattice.n_gtp;
            lattice.set_gtp(x, y, true);
            lattice.tops_changed();
            model1_updaterate<ev_dissociation>(x, y + 1);
            model1_updaterate<ev_hydrolysis>(x, y);
        }
    }
}

}  // namespace mtsim
