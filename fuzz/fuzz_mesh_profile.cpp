// Arbitrary text as the saved mesh profile ("[besh_profile_default]") that
// the bed-mesh module loads at its start, then moves across and beyond the
// bed through the mesh transform. Invariants: the start ends; an installed
// mesh gives finite corrections; every move ends, in a bounded number of
// pieces, at its target with a finite correction.
#include "fuzz/fuzz_root.h"
#include "host/config_file.h"
#include "probing/bed_mesh.h"
#include "probing/mesh_toolhead.h"
#include "probing/probing_machine.h"
#include "probing/z_mesh.h"
#include "tests/support/host_core.h"
#include "tests/support/idle_probing_machine.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Counts the pieces of each move and checks each one.
struct CountingToolHead : MeshToolHead {
    std::vector<double> position{0, 0, 0, 0};
    size_t pieces = 0;
    std::atomic<bool> stop{false};
    bool move_coord(const Coord& target, double) override
    {
        ++pieces;
        for (double value : target)
            FUZZ_CHECK(std::isfinite(value), "a piece of a move is not finite");
        position.assign(target.begin(), target.end());
        return true;
    }
    std::vector<double> get_position() override { return position; }
    std::atomic<bool>& split_stop_flag() override { return stop; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_device_root();
    const std::string text = "[bed_mesh]\nprobe_count: 3\nmesh_min: 0,0\nmesh_max: 200,200\n"
                             "split_delta_z: 0.025\nmove_check_distance: 5\n[besh_profile_default]\n" +
                             std::string(reinterpret_cast<const char*>(data), size);
    ConfigFile config("/user/printer.cfg");
    config.parse_text(text);
    HostCore core;
    core.printer.set_configfile(&config);
    IdleProbingMachine machine;
    CountingToolHead head;
    BedMesh mesh(core.printer, "bed_mesh", machine, head);
    if (mesh.installed_mesh() == nullptr)
        return 0;
    const std::vector<std::vector<double>> targets = {
        {100, 100, 0.2, 1}, {0, 0, 0.2, 2}, {200, 200, 5, 3}, {-50, 250, 1, 3}, {1e4, -1e4, 1, 3}, {0, 0, 0.2, 3}};
    for (const std::vector<double>& target : targets) {
        head.pieces = 0;
        mesh.move(target, 50);
        FUZZ_CHECK(head.pieces >= 1 && head.pieces <= 1000001, "a move was cut into too many pieces");
        FUZZ_CHECK(head.position[0] == target[0] && head.position[1] == target[1] && head.position[3] == target[3],
                   "a move did not end at its target");
    }
    return 0;
}
