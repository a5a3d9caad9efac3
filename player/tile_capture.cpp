/*
 * Copies the tile's current picture of one camera, as displayed or at full size, only while that
 * picture is live, and names the copy by the picture's own time.
 */
#include "player/tile_capture.h"

#include "recordings/time_text.h"
#include "view/canvas.h"

namespace TileCapture {

bool picture_on_screen(const Canvas* tile, const QString& camera)
{
    return tile && !tile->is_ending() && !tile->get_frame_image().isNull() && !camera.isEmpty()
           && tile->get_camera_name() == camera;
}

std::optional<Capture> take(Canvas* tile, const QString& camera, bool full)
{
    if (!picture_on_screen(tile, camera))
        return std::nullopt;
    const QString time = tile->get_current_timestamp();
    // The time must parse as a display time because it becomes the file name.
    if (!TimeText::parse_display_time(time, nullptr, nullptr))
        return std::nullopt;
    // No session, no address: nothing is sent anywhere.
    Capture c;
    c.image = full ? tile->get_snapshot_full(QString(), QString()) : tile->get_snapshot(QString(), QString());
    if (c.image.isNull())
        return std::nullopt;
    c.name = time + QStringLiteral(".jpg");
    return c;
}

} // namespace TileCapture
