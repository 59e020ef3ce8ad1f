// What the bed mesh's move transform drives: the tool head's full-position
// move, its commanded position and its splitting-stop flag (set from
// another thread by a stop request). The running printer serves it with its
// tool head (PrinterMeshToolHead); a test records the moves.
#pragma once

#include <array>
#include <atomic>
#include <vector>

class Printer;

class MeshToolHead {
public:
    using Coord = std::array<double, 4>;

    virtual ~MeshToolHead() = default;
    // Queues a move to (x, y, z, e) at speed mm/s; false when refused, true
    // for a move of zero length.
    virtual bool move_coord(const Coord& target, double speed) = 0;
    // The commanded position (x, y, z, e).
    virtual std::vector<double> get_position() = 0;
    virtual std::atomic<bool>& split_stop_flag() = 0;
};

// The printer's tool head, looked up at each call (it is built after the
// modules of the sections).
class PrinterMeshToolHead : public MeshToolHead {
public:
    explicit PrinterMeshToolHead(Printer& printer) : printer_(printer) {}
    bool move_coord(const Coord& target, double speed) override;
    std::vector<double> get_position() override;
    std::atomic<bool>& split_stop_flag() override;

private:
    Printer& printer_;
};
