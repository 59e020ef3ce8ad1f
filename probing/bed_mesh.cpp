/*
 * Converts between the heights that G-code asks for and the heights the tool head must take to
 * follow the bed. A mesh comes in through install_mesh, which settles the fade target and hands
 * both to the segmenter; move then adds the correction on the way out, and untransformed_position
 * solves the same formula backwards. Both leave the uncorrected position in last_position_, where
 * the next split begins. Whatever changes the mesh, its offsets or the fade target must end with
 * resync_gcode_position, because the correction at the nozzle changes although the tool head has
 * not moved.
 */
#include "probing/bed_mesh.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_move.h"
#include "host/printer.h"
#include "probing/bed_mesh_calibrate.h"
#include "probing/mesh_profile_store.h"
#include "probing/mesh_toolhead.h"
#include "probing/z_mesh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>

BedMesh::BedMesh(Printer& printer, const std::string& section, ProbingMachine& machine, MeshToolHead& toolhead)
    : printer_(printer), toolhead_(toolhead)
{
    static const ConfigFile empty("");
    const ConfigFile& config = printer.configfile() != nullptr ? *printer.configfile() : empty;
    printer.on_event(event_key("open", MODULE_NUMBER), [this] { handle_open(); });
    horizontal_move_z_ = config.read_float(section, "horizontal_move_z", 5.0);
    fade_start_ = config.read_float(section, "fade_start", 1.0);
    fade_end_ = config.read_float(section, "fade_end", 0.0);
    fade_dist_ = fade_end_ - fade_start_;
    // The calibration only stores the reference to this object while it is constructed, so it can
    // be built before the segmenter and the profile store. It must exist before the profile store,
    // which takes it as an argument.
    calibrate_ = std::make_unique<BedMeshCalibrate>(printer, section, *this, machine);
    // An end at or below the start turns fading off. The defaults 1.0 and 0.0 give a distance of
    // -1, so both limits move out of reach and fade_factor returns 1 at ordinary heights.
    if (fade_dist_ <= 0.0)
        fade_start_ = fade_end_ = FADE_DISABLE;
    log_fade_complete_ = false;
    base_fade_target_ = config.read_float(section, "fade_target", NOT_GIVEN);
    fade_target_ = 0.0;
    segmenter_ = std::make_unique<MeshSegmenter>(config, section);
    // The hooks set below need the G-code move module, so it is created here if it does not exist
    // yet.
    if (printer.gcode_move() == nullptr)
        printer.create_module("gcode_move");
    profiles_ = std::make_unique<MeshProfileStore>(printer, *this, *calibrate_);
    if (GCodeDispatch* gcode = printer.gcode()) {
        gcode->register_command("BED_MESH_OUTPUT", [this](GCodeCommand& c) { cmd_BED_MESH_OUTPUT(c); }, false, "");
        gcode->register_command("BED_MESH_MAP", [this](GCodeCommand& c) { cmd_BED_MESH_MAP(c); }, false, "");
        gcode->register_command("BED_MESH_CLEAR", [this](GCodeCommand& c) { cmd_BED_MESH_CLEAR(c); }, false, "");
        gcode->register_command("BED_MESH_OFFSET", [this](GCodeCommand& c) { cmd_BED_MESH_OFFSET(c); }, false, "");
    }
    if (GCodeMove* gcode_move = printer.gcode_move()) {
        gcode_move->set_move_hook([this](const std::vector<double>& position, double speed) {
            return move(position, speed);
        });
        gcode_move->set_position_hook([this] { return untransformed_position(); });
    }
}

BedMesh::~BedMesh() = default;

void BedMesh::resync_gcode_position()
{
    if (GCodeMove* gcode_move = printer_.gcode_move())
        gcode_move->resync_position();
}

void BedMesh::install_mesh(std::shared_ptr<ZMesh> mesh)
{
    if (mesh != nullptr && fade_end_ != FADE_DISABLE) {
        log_fade_complete_ = true;
        if (base_fade_target_ == 0.0) {
            fade_target_ = mesh->average_height();
        } else {
            fade_target_ = base_fade_target_;
            // A fade target outside the mesh's height range is replaced by 0 and the mesh is
            // installed all the same.
            auto [low, high] = mesh->height_range();
            if (!(low <= fade_target_ && fade_target_ <= high) && fade_target_ != 0.0) {
                std::printf("bed_mesh: ERROR, fade_target lies outside of mesh z range min: %.4f, max: %.4f, "
                            "fade_target: %.4f\n",
                            low, high, fade_target_);
                fade_target_ = 0.0;
            }
        }
        auto [low, high] = mesh->height_range();
        // The fade distance must exceed the largest height in the mesh. With a distance of 9,
        // heights from -0.3 to 0.2 pass, since 9 > 0.3.
        if (fade_dist_ <= std::max(std::fabs(low), std::fabs(high))) {
            fade_target_ = 0.0;
            std::printf("bed_mesh:  Mesh extends outside of the fade range,                 please see the "
                        "fade_start and fade_end options in                 example-extras.cfg. fade distance: "
                        "%.2f mesh min: %.4f                 mesh max: %.4f\n",
                        fade_dist_, low, high);
        }
        std::fflush(stdout);
    } else {
        fade_target_ = 0.0;
    }
    mesh_ = std::move(mesh);
    // The parameter has been moved from, so the segmenter gets the member.
    segmenter_->set_mesh(mesh_, fade_target_);
    resync_gcode_position();
}

double BedMesh::fade_factor(double z) const
{
    if (z >= fade_end_)
        return 0.0;
    // Falls in a straight line from 1 at the start to 0 at the end: with fading from 1 to 10, a Z
    // of 4 gives (10 - 4) / 9 = 0.667.
    if (z >= fade_start_)
        return (fade_end_ - z) / fade_dist_;
    return 1.0;
}

bool BedMesh::move(const std::vector<double>& position, double speed)
{
    std::atomic<bool>& stop = toolhead_.split_stop_flag();
    stop.store(false);
    // Axes missing from a short position stay 0, and entries after the fourth are ignored.
    MeshSegmenter::Coord target{};
    for (size_t i = 0; i < target.size() && i < position.size(); ++i)
        target[i] = position[i];
    const double factor = fade_factor(target[2]);
    bool result = false;
    if (mesh_ != nullptr && factor != 0.0) {
        segmenter_->start(last_position_, target, factor);
        MeshSegmenter::Coord segment{};
        while (!segmenter_->complete()) {
            // The flag may be set while a long move is being split, so it is tested before each
            // piece; pieces already sent are not taken back.
            if (stop.load())
                break;
            if (!segmenter_->next_segment(&segment))
                break;
            if (segment[0] == NOT_GIVEN) {
                std::cout << "Mesh Leveling: Error splitting move " << std::endl;
                continue;
            }
            result = toolhead_.move_coord(segment, speed);
        }
    } else {
        if (log_fade_complete_) {
            log_fade_complete_ = false;
            std::printf("bed_mesh fade complete: Current Z: %.4f fade_target: %.4f \n", target[2], fade_target_);
            std::fflush(stdout);
        }
        // Without a mesh the fade target is 0 and the move passes unchanged. Above the fade end
        // only the constant fade target is added, so no splitting is needed.
        result = toolhead_.move_coord({target[0], target[1], target[2] + fade_target_, target[3]}, speed);
    }
    stop.store(false);
    last_position_ = target;
    return result;
}

std::vector<double> BedMesh::untransformed_position()
{
    std::vector<double> p = toolhead_.get_position();
    p.resize(4, 0.0);
    if (mesh_ == nullptr) {
        last_position_ = {p[0], p[1], p[2] - fade_target_, p[3]};
    } else {
        const double adjust = mesh_->height_at(p[0], p[1]);
        double factor = 1.0;
        if (fade_end_ <= std::min(p[2], p[2] - adjust))
            factor = 0.0;
        else if (fade_start_ > std::max(p[2], p[2] - adjust))
            factor = 1.0;
        else
            factor = std::clamp((fade_target_ + fade_end_ - p[2]) / (fade_dist_ - (adjust - fade_target_)), 0.0, 1.0);
        last_position_ = {p[0], p[1], p[2] - (fade_target_ + factor * (adjust - fade_target_)), p[3]};
    }
    return {last_position_.begin(), last_position_.end()};
}

void BedMesh::handle_open()
{
    calibrate_->list_points();
}

void BedMesh::cmd_BED_MESH_OUTPUT(GCodeCommand& command)
{
    if (command.get_int("PGP", 0) != 0) {
        calibrate_->list_points();
        return;
    }
    if (mesh_ != nullptr) {
        mesh_->write_probed_report();
        mesh_->write_mesh_report(horizontal_move_z_);
    } else {
        std::cout << "Bed has not been probed " << std::endl;
    }
}

void BedMesh::cmd_BED_MESH_MAP(GCodeCommand& /*command*/) {}

void BedMesh::cmd_BED_MESH_CLEAR(GCodeCommand& /*command*/)
{
    // Ends in the same state as install_mesh with a null mesh.
    fade_target_ = 0.0;
    mesh_ = nullptr;
    segmenter_->set_mesh(nullptr, 0.0);
    resync_gcode_position();
}

void BedMesh::cmd_BED_MESH_OFFSET(GCodeCommand& command)
{
    if (mesh_ == nullptr) {
        std::cout << "No mesh loaded to offset" << std::endl;
        return;
    }
    // Each of X and Y moves the mesh only when given.
    mesh_->set_offsets({command.get_float("X", NOT_GIVEN), command.get_float("Y", NOT_GIVEN)});
    resync_gcode_position();
}
