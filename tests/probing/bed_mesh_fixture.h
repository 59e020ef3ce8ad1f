// The bed-mesh module on a printer host core: the scripted probing machine
// with a bed-mesh probe, the G-code move module whose hooks the module
// takes, and a tool head that records every move the transform sends.
#pragma once

#include "host/gcode_move.h"
#include "probing/bed_mesh.h"
#include "probing/mesh_toolhead.h"
#include "probing/printer_probe.h"
#include "probing/z_mesh.h"
#include "tests/probing/probe_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct RecordingMeshToolHead : MeshToolHead {
    struct Sent {
        Coord target;
        double speed;
    };
    std::vector<double> position{0.0, 0.0, 0.0, 0.0};
    std::vector<Sent> moves;
    std::atomic<bool> stop{false};
    // Called after each move is recorded.
    std::function<void()> after_move;

    bool move_coord(const Coord& target, double speed) override
    {
        moves.push_back({target, speed});
        position.assign(target.begin(), target.end());
        if (after_move)
            after_move();
        return true;
    }
    std::vector<double> get_position() override { return position; }
    std::atomic<bool>& split_stop_flag() override { return stop; }
};

struct BedMeshFixture : ProbeFixture {
    RecordingMeshToolHead head;
    std::unique_ptr<CountingWrapper> wrapper;
    std::unique_ptr<PrinterProbe> probe;
    std::unique_ptr<GCodeMove> gcode_move;
    std::unique_ptr<BedMesh> bed_mesh;
    DSP_limit* const endstop = reinterpret_cast<DSP_limit*>(0x10);
    std::string built_output;  // what construction printed
    // The objects of earlier builds in one test: the printer keeps their
    // event handlers (the first handler of a key stays), so they live on.
    std::vector<std::shared_ptr<void>> retired;

    static constexpr const char* PROBE = "[bed_mesh_probe]\npin: PA1\nsamples: 1\nlift_speed: 20\nx_offset: 10\n"
                                         "y_offset: 5\n[probe]\nz_offset: 0.5\n";

    // `options`: the lines of section "bed_mesh"; `more`: further sections.
    void build(const std::string& options, const std::string& more = PROBE)
    {
        retire();
        configure("[bed_mesh]\n" + options + more);
        if (more.find("[bed_mesh_probe]") != std::string::npos) {
            wrapper = std::make_unique<CountingWrapper>(*config, "bed_mesh_probe");
            probe = std::make_unique<PrinterProbe>(core.printer, "bed_mesh_probe", wrapper.get(), endstop, machine);
            core.printer.register_module("bed_mesh_probe", probe.get());
        }
        gcode_move = std::make_unique<GCodeMove>(core.printer, "gcode_move");
        core.printer.set_gcode_move(gcode_move.get());
        make_module();
        ready();
    }
    // A new module from the configuration in memory, as at a restart.
    void make_module()
    {
        if (bed_mesh != nullptr)
            retired.push_back(std::shared_ptr<BedMesh>(std::move(bed_mesh)));
        testing::internal::CaptureStdout();
        bed_mesh = std::make_unique<BedMesh>(core.printer, "bed_mesh", machine, head);
        built_output = testing::internal::GetCapturedStdout();
        core.printer.register_module("bed_mesh", bed_mesh.get());
    }
    void retire()
    {
        if (bed_mesh != nullptr)
            retired.push_back(std::shared_ptr<BedMesh>(std::move(bed_mesh)));
        if (gcode_move != nullptr)
            retired.push_back(std::shared_ptr<GCodeMove>(std::move(gcode_move)));
        if (probe != nullptr)
            retired.push_back(std::shared_ptr<PrinterProbe>(std::move(probe)));
        if (wrapper != nullptr)
            retired.push_back(std::shared_ptr<CountingWrapper>(std::move(wrapper)));
        if (config != nullptr)
            retired.push_back(std::shared_ptr<ConfigFile>(std::move(config)));
        if (protected_config != nullptr)
            retired.push_back(std::shared_ptr<ConfigFile>(std::move(protected_config)));
    }
    // Runs a line and returns what it printed.
    std::string printed(const std::string& line)
    {
        testing::internal::CaptureStdout();
        run(line);
        return testing::internal::GetCapturedStdout();
    }
    // A mesh of probed heights on an evenly spaced grid.
    static std::shared_ptr<ZMesh> make_mesh(const ZMesh::Table& probed, double min_x, double max_x, double min_y,
                                            double max_y, const std::string& algo = "direct", int pps = 0)
    {
        MeshGridConfig grid;
        grid.algo = algo;
        grid.x_count = static_cast<int>(probed[0].size());
        grid.y_count = static_cast<int>(probed.size());
        grid.mesh_x_pps = grid.mesh_y_pps = pps;
        grid.min_x = min_x;
        grid.max_x = max_x;
        grid.min_y = min_y;
        grid.max_y = max_y;
        grid.mesh_min = {min_x, min_y};
        grid.mesh_max = {max_x, max_y};
        auto mesh = std::make_shared<ZMesh>(grid);
        testing::internal::CaptureStdout();
        mesh->fill_from_probes(probed);
        testing::internal::GetCapturedStdout();
        return mesh;
    }
    static int occurrences(const std::string& text, const std::string& part)
    {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }
};
