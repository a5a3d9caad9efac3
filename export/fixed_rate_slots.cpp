#include "export/fixed_rate_slots.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// a / b rounded down and up, for a negative a too (b > 0).
qint64 floor_div(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Costs of a choice of slots (see take()).
constexpr qint64 kBeyondOneSlot = 1000;
constexpr qint64 kLeftOutCost = qint64(1) << 52;

qint64 ceil_div(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

} // namespace

FixedRateSlots::FixedRateSlots(int num, int den, qint64 spanMs)
    : m_num(qMax(1, num))
    , m_den(qMax(1, den))
    , m_slot(qint64(qMax(1, den)) * 1000)
    , m_spanMs(spanMs)
{
}

void FixedRateSlots::add(qint64 atMs, double periodMs, qint64 pts)
{
    Picture p;
    p.atMs = atMs;
    p.pts = pts;
    // A period in milliseconds x num; never less than one slot, so that the slot nearest a
    // picture's time is always within its reach.
    // A period longer than a pause of a recording is none (stamps far apart).
    const double period = std::min(periodMs, double(kLongestPeriodMs));
    const double reach = period > 0.0 && std::isfinite(period) ? std::ceil(period * double(m_num)) : 0.0;
    p.reach = reach > double(m_slot) && reach < 1e15 ? qint64(reach) : m_slot;
    if (atMs >= 0 && !m_hasOrigin) {
        // Pictures before it without a time took a slot each.
        m_origin = atMs - qint64(m_added) * m_slot / m_num;
        m_hasOrigin = true;
    }
    ++m_added;
    m_waiting.push_back(p);
}

bool FixedRateSlots::since_scaled(const Picture& p, qint64* since) const
{
    if (p.atMs < 0 || !m_hasOrigin)
        return false;
    const qint64 ms = p.atMs - m_origin;
    if (ms > m_spanMs || ms < -m_spanMs)
        return false;
    *since = ms * m_num;
    return true;
}

qint64 FixedRateSlots::nearest(qint64 since) const
{
    return floor_div(2 * since + m_slot, 2 * m_slot);
}

qint64 FixedRateSlots::lowest(qint64 since, qint64 reach) const
{
    return ceil_div(since - reach, m_slot);
}

qint64 FixedRateSlots::highest(qint64 since, qint64 reach) const
{
    return floor_div(since + reach, m_slot);
}

bool FixedRateSlots::ready() const
{
    if (m_waiting.empty())
        return false;
    if (int(m_waiting.size()) >= kLookAhead)
        return true;
    if (m_waiting.size() < 2)
        return false;
    const Picture& head = m_waiting.front();
    const Picture& newest = m_waiting.back();
    if (head.atMs < 0 || newest.atMs < 0)
        return true;
    // A picture two periods on takes no slot the first one could have.
    return (newest.atMs - head.atMs) * m_num >= 2 * head.reach;
}

qint64 FixedRateSlots::take()
{
    if (m_waiting.empty())
        return -1;
    const Picture head = m_waiting.front();
    const auto leave_out = [this]() {
        m_waiting.pop_front();
        ++m_leftOut;
        return qint64(-1);
    };
    if (head.atMs < 0) {
        // No readable time: the slot after the picture before (the first: the pts given).
        m_waiting.pop_front();
        m_last = m_last < 0 && head.pts > 0 ? head.pts : m_last + 1;
        return m_last;
    }
    qint64 since = 0;
    if (!since_scaled(head, &since))
        return leave_out(); // further off than the output spans: no time of it
    // A stamp ahead of the picture after it by more than its period, after a jump from the one
    // before (or the first one), is the one out of place: placed, it would leave every picture up
    // to its time without a slot.
    if (m_waiting.size() >= 2 && m_waiting.at(1).atMs >= 0) {
        const qint64 back = head.atMs - m_waiting.at(1).atMs;
        const bool jumped = !m_placedOne || since - m_previous > head.reach;
        if (back > 0 && jumped && (back > m_spanMs || back * m_num > head.reach))
            return leave_out();
    }

    // The pictures waiting, each in turn in the first free slot within its reach: the most of them
    // that can have one (their reaches follow their times), and the latest slot the first one may
    // take without leaving any of those without one.
    struct Reach
    {
        bool timed = false;
        qint64 lo = 0;
        qint64 hi = -1;
        qint64 near = 0;
    };
    std::vector<Reach> reaches(m_waiting.size());
    std::vector<size_t> chosen;
    std::vector<qint64> chosenLo;
    qint64 taken = m_last;
    for (size_t j = 0; j < m_waiting.size(); ++j) {
        qint64 s = 0;
        if (!since_scaled(m_waiting.at(j), &s))
            continue;
        const Picture& p = m_waiting.at(j);
        Reach& r = reaches[j];
        r.timed = true;
        r.lo = lowest(s, p.reach);
        r.hi = highest(s, p.reach);
        r.near = nearest(s);
        const qint64 lo = std::max(taken + 1, r.lo);
        if (lo > r.hi)
            continue;
        chosen.push_back(j);
        chosenLo.push_back(lo);
        taken = lo;
    }
    qint64 slot = -1;
    if (!chosen.empty() && chosen.front() == 0) {
        qint64 latest = std::numeric_limits<qint64>::max();
        for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
            const qint64 hi = reaches[*it].hi;
            latest = latest == std::numeric_limits<qint64>::max() ? hi : std::min(hi, latest - 1);
        }
        // Of the slots it may take, the one that keeps the pictures after it nearest their own
        // (each taking its nearest free slot in turn): pictures crowded after a stall or stamped
        // alike take the free slots before their times rather than push every picture after them
        // a period late, then another, until one finds none.
        const qint64 first = chosenLo.front();
        const qint64 last = std::max(first, latest);
        // Cost of a picture at slot x: how far the slot is from its time, and much more for what
        // lies beyond one slot of it (so that every picture keeps within one slot of its time
        // where the slots allow it).
        const auto cost_at = [this](qint64 x, qint64 at) {
            const qint64 far = x * m_slot > at ? x * m_slot - at : at - x * m_slot;
            return far + (far > m_slot ? (far - m_slot) * kBeyondOneSlot : 0);
        };
        std::vector<qint64> times(m_waiting.size(), 0);
        for (size_t j = 0; j < m_waiting.size(); ++j)
            if (reaches[j].timed)
                since_scaled(m_waiting.at(j), &times[j]);
        const qint64 own = reaches[0].near;
        qint64 bestCost = std::numeric_limits<qint64>::max();
        for (qint64 x = first; x <= last; ++x) {
            qint64 cost = cost_at(x, since);
            qint64 prev = x;
            for (size_t j = 1; j < reaches.size() && cost < bestCost; ++j) {
                const Reach& r = reaches[j];
                if (!r.timed)
                    continue;
                const qint64 at = std::max({prev + 1, r.near, r.lo});
                if (at > r.hi) {
                    cost += kLeftOutCost;
                    continue;
                }
                cost += cost_at(at, times[j]);
                prev = at;
            }
            // Equal costs: the slot nearest its own time, the earlier one of two.
            const qint64 off = x > own ? x - own : own - x;
            const qint64 bestOff = slot > own ? slot - own : own - slot;
            if (cost < bestCost || (cost == bestCost && off < bestOff)) {
                bestCost = cost;
                slot = x;
            }
        }
        m_catchingUp = false;
    } else if (m_catchingUp || (m_placedOne && since + head.reach < m_latest)) {
        // Behind a time already placed: the clock stepped back. The next free slot.
        slot = m_last + 1;
        m_catchingUp = true;
        ++m_late;
    } else {
        // More pictures than slots within their period.
        return leave_out();
    }
    m_waiting.pop_front();
    m_latest = m_placedOne ? std::max(m_latest, since) : since;
    m_previous = since;
    m_placedOne = true;
    m_last = slot;
    return slot;
}
