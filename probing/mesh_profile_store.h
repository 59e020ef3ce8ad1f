// Bed-mesh profiles: a mesh saved as the section "besh_profile_<name>" of
// the printer configuration (its probed table and grid), and loaded back
// into a mesh that the bed-mesh module installs. A profile is checked
// before a mesh is built from it: one edited by hand or brought in from a
// USB disk that does not describe a usable grid prints why and installs
// nothing. Host thread only.
#pragma once

#include <memory>
#include <string>

class BedMesh;
class BedMeshCalibrate;
class Printer;
class ZMesh;

class MeshProfileStore {
public:
    static constexpr const char* SECTION_PREFIX = "besh_profile";

    MeshProfileStore(Printer& printer, BedMesh& bed_mesh, BedMeshCalibrate& calibrate);

    // Saves the installed mesh and writes the printer configuration; false
    // (and said so) when there is no mesh or the file could not be written.
    bool save(const std::string& name);
    // Builds a mesh from the profile and installs it; nothing happens when
    // there is no such profile; false when the profile was refused.
    bool load(const std::string& name);
    std::string current_name() const { return current_name_; }
    std::shared_ptr<ZMesh> mesh() const { return mesh_; }

    static std::string section_of(const std::string& name) { return std::string(SECTION_PREFIX) + "_" + name; }

private:
    Printer& printer_;
    BedMesh& bed_mesh_;
    BedMeshCalibrate& calibrate_;
    std::string current_name_;
    std::shared_ptr<ZMesh> mesh_;
};
