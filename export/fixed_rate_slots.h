#pragma once

#include <QtGlobal>
#include <deque>

// Where each picture goes in a file of one fixed rate (AVI, a bare stream). Such a file has one
// slot per period of its rate and shows its pictures in the order they come, one per slot; a slot
// left empty shows the picture before it again.
//
// A picture takes a free slot within its own recording's period of its time (the output's period
// when that is longer): the slot nearest its time, unless pictures after it need that one. The
// pictures that follow (up to kLookAhead) are looked at before a picture is given its slot: of the
// slots that leave the most of them one, it takes the one that keeps them all nearest their times,
// each within one slot of its time where the slots allow it. So pictures stamped close together (a
// server that stamps them on arrival after a stall, two in one millisecond) share the free slots
// around their times, those a stall before them left empty included, and no picture pushes those
// after it a period late, then another, until one finds none.
//
// After a clock step back (a picture behind a time already placed by more than its period) the
// pictures take the next free slots, later than their times, until one finds a free slot within
// its period again: the file keeps every picture in the order recorded.
//
// Left out (counted by left_out()): a picture that otherwise finds no free slot within its period
// (more pictures than slots there), one stamp far ahead of the pictures on both sides of it (placed,
// it would leave every picture up to its time without a slot), a time further from the first
// picture than the output spans.
class FixedRateSlots
{
public:
    // rate: num / den frames per second (both above 0); spanMs: see set_span().
    FixedRateSlots(int num, int den, qint64 spanMs);

    // The most time from the first picture a picture may stand at, either way.
    void set_span(qint64 spanMs) { m_spanMs = spanMs; }

    // The next picture, at atMs (milliseconds on one clock for every picture; -1: no readable time:
    // it follows the picture before by one slot, the first at pts), its recording having a picture
    // every periodMs (not above 0: not known, the output's period).
    void add(qint64 atMs, double periodMs, qint64 pts);
    // Pictures waiting for their slot.
    int waiting() const { return int(m_waiting.size()); }
    // Whether the first picture waiting can be given its slot: enough of the pictures after it are known.
    bool ready() const;
    // The slot of the first picture waiting, which leaves the queue: 0 or more, or -1 when it is
    // left out. Call at the end for every picture still waiting.
    qint64 take();

    qint64 last_slot() const { return m_last; }
    int left_out() const { return m_leftOut; }
    // Pictures placed later than their period after a clock step back.
    int late() const { return m_late; }
    // Slots per second.
    double rate() const { return double(m_num) / double(m_den); }

    // Pictures looked at, at most, before the first of them is given its slot.
    static constexpr int kLookAhead = 8;
    // A picture's period is taken as this at most.
    static constexpr qint64 kLongestPeriodMs = 5000;

private:
    struct Picture
    {
        qint64 atMs = -1;
        qint64 reach = 0; // its period, in milliseconds x num, at least one slot
        qint64 pts = 0;
    };
    // In milliseconds x num from the origin; false when the picture has no time of this output.
    bool since_scaled(const Picture& p, qint64* since) const;
    qint64 nearest(qint64 since) const;
    qint64 lowest(qint64 since, qint64 reach) const;
    qint64 highest(qint64 since, qint64 reach) const;

    const qint64 m_num;
    const qint64 m_den;
    const qint64 m_slot; // one slot, in milliseconds x num
    qint64 m_spanMs;
    std::deque<Picture> m_waiting;
    qint64 m_origin = -1; // time of slot 0, once a picture with a time came
    bool m_hasOrigin = false;
    int m_added = 0;
    qint64 m_last = -1;        // last slot given
    qint64 m_latest = 0;       // latest time placed (x num, from the origin)
    qint64 m_previous = 0;     // time of the last picture placed
    bool m_placedOne = false;  // a picture with a time has been placed
    bool m_catchingUp = false; // after a step back, until a picture finds a slot within its period
    int m_leftOut = 0;
    int m_late = 0;
};
