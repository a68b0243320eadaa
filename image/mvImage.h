#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/imaging/decoded_image.h"
#include "platform/imaging/pixel_surface.h"
#include "platform/window.h"

namespace vftv {
class DecodeAhead;
}

// One loaded TIFF file: its pages, the stored quarter turn of every page, and
// the view state of the page on display (zoom, placement, scroll offsets, draw
// rectangle, scroll-bar bookkeeping).
//
// Geometry frames. The page's x axis is its width direction, the y axis its
// height direction, whatever the angle. Draw rectangle and offsets live in the
// drawing frame, the client area turned clockwise by m_nAngle about its
// top-left corner (see platform/imaging/render/renderer.h for the mapping).
//
// Threads. Everything runs on the user-interface thread except the pre-render
// workers. m_mutex guards m_pImage: every call on it and every release or
// replacement of it. m_bBusy is a re-entry flag of the user-interface thread,
// not a lock.
class mvImage {
public:
    explicit mvImage(vftv::Window* hWnd);
    virtual ~mvImage();
    mvImage(const mvImage&) = delete;
    mvImage& operator=(const mvImage&) = delete;

    // Loading (decoded image, pages, angles, pre-render worker).
    bool Load(const std::string& path);
    // The box a file loaded into `window` is first drawn fitted into.
    static vftv::imaging::FitBox FitBoxOf(vftv::Window* window);
    // Where Load takes a file decoded ahead from, when it holds it (borrowed;
    // null for none).
    void SetDecodeAhead(vftv::DecodeAhead* ahead) { m_pDecodeAhead = ahead; }
    void Unload();
    bool GetDisplaySize(std::int32_t& width, std::int32_t& height);
    // The scaled size of a display size fitted into a client area at `angle`
    // (the fit of Fit to window).
    static void FittedSize(std::int32_t displayW, std::int32_t displayH, std::int32_t clientW,
                           std::int32_t clientH, std::int32_t angle, std::int32_t& drawW,
                           std::int32_t& drawH);
    // The display size of `image`'s active page (see DisplaySizeLocked).
    static bool DisplaySizeOf(vftv::imaging::DecodedImage& image, std::int32_t& width,
                              std::int32_t& height);
    // The same for a page of pageW x pageH pixels at the given resolution.
    static void DisplaySizeFor(std::uint32_t pageW, std::uint32_t pageH, double xDpi, double yDpi,
                               std::int32_t& width, std::int32_t& height);
    // Where a page of that display size is drawn fitted into a client area
    // upright: the rectangle of Fit to window.
    static vftv::imaging::PixelRect FittedRect(std::int32_t displayW, std::int32_t displayH,
                                               std::int32_t clientW, std::int32_t clientH);
    bool HasNoRotation();
    void StartPrerender();
    static unsigned PrerenderThreadProc(mvImage* image);

    // Painting.
    bool Draw(bool fill);
    // Has the turned copy of the level a turned draw into a width x height
    // rectangle sampled made on the pre-render thread, unless one is on its way.
    void StartTurning(std::int64_t width, std::int64_t height);
    bool PrintPage(std::uint32_t index, const vftv::imaging::PixelSurface& printer,
                   std::int32_t width, std::int32_t height);

    // Display modes.
    bool FitToWindow();
    bool ActualSize();
    bool ZoomIn();
    bool ZoomOut();

    // Scrolling: codes are vftv::ScrollCode values.
    void ScrollVert(int pos, unsigned code, int draw);
    void ScrollHorz(unsigned code, int pos);

    // Quarter turns of the page on display.
    void RotateRight();
    void RotateLeft();

    // Pages and relayout.
    void SelectPage(std::uint32_t index);
    void Relayout();

    // ---- state (public: the view, the tools and the tests read it directly) ----
    std::uint8_t m_bVScrollShown = 0;  // the program shows the vertical bar
    std::uint8_t m_bHScrollShown = 0;  // the program shows the horizontal bar
    std::uint8_t m_bBusy = 0;          // 1 while a layout or a paint runs (re-entry guard)
    std::thread::id m_hThread;         // the pre-render worker started last
    std::string m_strPath;             // path of the file last loaded
    // The file at m_strPath as it was just before it was read; a commit puts
    // nothing in the place of a file that another program has since replaced
    // or rewritten. Nothing when it could not be examined.
    std::optional<vftv::files::FileIdentity> m_loadedIdentity;
    // Frame-dimension identifiers of the decoded image (room for 2000, only the
    // first is used). Allocated once, reused by every load.
    std::unique_ptr<vftv::imaging::FrameDimension[]> m_pDimensionIds;
    std::uint32_t m_nPageCount = 0;
    std::int32_t m_nCurPage = 0;   // 0-based page on display
    std::uint8_t m_bZoomed = 0;    // the display mode is a zoom percentage
    double m_dZoom = 100.0;        // percent; 100 = one display pixel per screen pixel
    std::int32_t m_nOffsetX = 0;   // scroll offset along the page's x axis, frame pixels
    std::int32_t m_nOffsetY = 0;   // scroll offset along the page's y axis, frame pixels
    vftv::ScrollInfo m_siHorz{};   // the record last given to the horizontal bar
    vftv::ScrollInfo m_siVert{};   // the record last given to the vertical bar
    std::uint32_t m_nCenterMode = 1;  // 1 centred, 0 top-left anchor
    std::int32_t m_nAngle = 0;        // 0, 90, 180 or 270, clockwise on screen
    vftv::Window* m_hWnd = nullptr;   // the view window, borrowed
    std::unique_ptr<vftv::imaging::DecodedImage> m_pImage;  // guarded by m_mutex
    std::uint8_t m_bLoaded = 0;       // the last load succeeded
    std::int32_t m_nDrawX = 0;        // placement of the x axis in the drawing frame
    std::int32_t m_nDrawY = 0;        // placement of the y axis in the drawing frame
    std::int32_t m_nDrawW = 0;        // scaled size of the x axis
    std::int32_t m_nDrawH = 0;        // scaled size of the y axis
    std::int32_t m_nImageW = 0;       // display size of the page, at least 1 x 1 once read
    std::int32_t m_nImageH = 0;
    std::vector<std::int32_t> m_arrPageAngles;  // stored angle of every page
    vftv::DecodeAhead* m_pDecodeAhead = nullptr;  // files decoded ahead, borrowed

    static constexpr std::uint32_t kDimensionIdCapacity = 2000;

    // The mutex that guards m_pImage, for operations outside this class that
    // use the decoded image (the rotated write-back).
    std::mutex& ImageMutex() { return m_mutex; }

private:
    bool DisplaySizeLocked(std::int32_t& width, std::int32_t& height);
    void JoinFinishedWorkers();

    // ---- layout steps shared by the display modes (mvImage_layout.cpp) ----
    // Sizes are in screen pixels; S a scaled size, E the client extent along
    // the screen direction an axis runs, D its placement, O its offset. The
    // arithmetic is done in 64 bits and stored saturated to 32, so extreme
    // sizes cannot overflow; in range it equals 32-bit arithmetic.

    // Where one page axis lies on screen at an angle.
    struct AxisView {
        vftv::ScrollBar bar;  // the bar that serves it (that direction's bar)
        bool reversed;        // screen coordinate = -frame coordinate
    };
    static AxisView XAxisView(std::int32_t angle);
    static AxisView YAxisView(std::int32_t angle);
    // How an offset is held within its range. Table: near edge down to
    // E - S - 1. NinetyRaised: the top-left anchor at 90 degrees lets the x
    // axis reach only E - S + 1 (the re-layouts and the vertical bar do this).
    enum class OffsetRule { Table, NinetyRaised };
    static std::int32_t Placement(std::int64_t s, std::int64_t e, bool reversed, bool centred);
    static std::int32_t LimitOffset(std::int64_t o, std::int64_t s, std::int64_t e, std::int64_t d,
                                    bool reversed, bool raisedEnd);
    static std::int32_t BarPosition(std::int64_t s, std::int64_t d, std::int64_t o, bool reversed);
    // Display size x m_dZoom / 100, truncated; saturated to the int32 range.
    std::int32_t ScaledSize(std::int32_t displaySize) const;
    bool Centred() const { return m_nCenterMode == 1; }
    void QuarterTurn(bool clockwise);
    // True where `rule` raises the x axis's end limit at the current angle
    // and placement.
    bool RaisesXEnd(OffsetRule rule) const;
    // Settles the bar of one axis for the draw rectangle just stored; true
    // when a bar appeared or vanished, so the client area changed and the
    // caller must lay out again.
    bool BarStep(bool xAxis, std::int32_t extent, OffsetRule rule);
    // Lays the page out until both bars fit the client area. With
    // `rereadDisplaySize` every pass takes the display size as scaled sizes
    // (actual size); otherwise `sx`, `sy` stay fixed.
    void SettleLoop(bool centred, bool rereadDisplaySize, std::int32_t sx, std::int32_t sy,
                    OffsetRule rule);
    // Reads the display size, fits it into the client area at the current
    // angle and centres it; no scroll bar and no offset is touched.
    void FitPage(std::int32_t clientW, std::int32_t clientH);
    // Lays the page out again in the display mode in force, with the offsets
    // as they are: zoomed at the fixed scaled sizes `sx`, `sy`; actual size at
    // the display size, read again on every pass; fitted by one fit that
    // leaves the bars, their flags and m_dZoom alone (offsets 0).
    void LayoutInMode(std::int32_t sx, std::int32_t sy);
    // Moves the offset of the axis `bar` serves by a scroll code; false when
    // the code asks for nothing to be painted (6, 7 and 8).
    bool ScrollAxis(vftv::ScrollBar bar, unsigned code, int pos, std::int32_t extent,
                    OffsetRule rule);

    std::mutex m_mutex;  // guards m_pImage (see class comment)
    // Every worker not yet seen to end; UI thread only.
    std::vector<std::future<void>> m_workers;
    // The last job making a turned copy of a level (StartTurning); UI thread only.
    std::future<void> m_turning;
};
