#pragma once

#include <QtGlobal>
#include <vector>

// The rate a file of one fixed rate (AVI, a bare stream) needs so that every
// picture of a sequence gets a period of its own within one period of its
// stamp, when each picture takes the period nearest its stamp or, that one
// being taken, the next free one.
//
// Taking the next free period makes a picture late by what the pictures
// before it crowd in: after k more pictures in D seconds it is at most
// 0.5 + k - D x rate periods late (half a period from rounding to the
// nearest). So the rate must be at least (k - 0.5) / D for every two
// pictures k apart, D seconds apart: the steepest slope from the points
// (stamp, index + 0.5) to a later (stamp, index), which the lower convex hull
// of the former gives in one pass. A steady recording needs a little less
// than its own rate; a rise of rate inside a recording, a camera slightly
// fast or stamps that jitter by more than a quarter period need more.
//
// Stamps that do not rise above the ones before them (repeated, run back),
// and a stamp that its successor comes back before (one stamp far ahead),
// are lies: they are left out, so that a damaged recording does not raise
// the rate of the whole file (the encoder drops such pictures when they find
// no period).
class SlotRateMeter
{
public:
    // Stamps in milliseconds, in the order the pictures come.
    void add(qint64 ms);
    // Frames per second, at most cap, rounded up to a thousandth (a rate the
    // encoder can take exactly); -1 before two stamps far enough apart.
    double rate(double cap = 120.0) const;

private:
    void accept(qint64 ms);

    struct Point
    {
        double x; // ms since the first stamp taken
        double y; // index + 0.5
    };
    std::vector<Point> m_hull; // lower convex hull, x rising
    qint64 m_origin = -1;      // first stamp taken
    qint64 m_last = -1;        // last stamp taken
    qint64 m_taken = 0;
    qint64 m_held = -1;        // the newest stamp, taken once the next one shows it is no lie
    bool m_holding = false;
    double m_needed = -1.0;
};
