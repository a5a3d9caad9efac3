#include "recordings/slot_rate.h"

#include <algorithm>
#include <cmath>

namespace {
// The hull of honest stamps holds a few points (one per change of rate); a
// longer one is halved, forgetting its oldest points, so that no sequence
// can make it grow without end.
constexpr size_t kMaxHullPoints = 4096;
} // namespace

void SlotRateMeter::add(qint64 ms)
{
    // The stamp before is taken unless this one comes back before it: then
    // it was the one out of place (a stamp far ahead), not the ones after it.
    if (m_holding && m_held <= ms)
        accept(m_held);
    m_held = ms;
    m_holding = true;
}

void SlotRateMeter::accept(qint64 ms)
{
    if (m_taken > 0 && ms <= m_last)
        return; // repeated or run back
    if (m_origin < 0)
        m_origin = ms;
    const double x = double(ms - m_origin);
    const double n = double(m_taken);
    if (!m_hull.empty()) {
        // The steepest slope from a hull point to (x, n): along the lower
        // hull the slopes to a point on its right rise up to the vertex where
        // the hull's own edges become at least as steep, then fall.
        const auto slope = [&](size_t k) { return (n - m_hull[k].y) / (x - m_hull[k].x); };
        size_t lo = 0;
        size_t hi = m_hull.size() - 1;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            const Point& a = m_hull[mid];
            const Point& b = m_hull[mid + 1];
            if ((b.y - a.y) / (b.x - a.x) >= slope(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        m_needed = std::max(m_needed, slope(lo) * 1000.0);
    }
    const Point p{x, n + 0.5};
    while (m_hull.size() >= 2) {
        const Point& a = m_hull[m_hull.size() - 2];
        const Point& b = m_hull.back();
        if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) > 0)
            break;
        m_hull.pop_back();
    }
    m_hull.push_back(p);
    if (m_hull.size() > kMaxHullPoints)
        m_hull.erase(m_hull.begin(), m_hull.begin() + std::ptrdiff_t(m_hull.size() / 2));
    m_last = ms;
    ++m_taken;
}

double SlotRateMeter::rate(double cap) const
{
    SlotRateMeter all = *this;
    if (all.m_holding)
        all.accept(all.m_held);
    if (!(all.m_needed > 0.0) || !std::isfinite(all.m_needed))
        return all.m_needed > 0.0 ? cap : -1.0;
    const double r = std::min(cap, all.m_needed);
    return std::ceil(r * 1000.0 - 1e-6) / 1000.0;
}
