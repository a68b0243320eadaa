/*
 * Writes the stored fields of the image, the client size and, given a view, its place in the
 * folder list as one JSON object, assembled by hand in a string stream. It only reads, so nothing
 * is laid out again for the output.
 */
#include "state_json.h"

#include <cstdio>
#include <sstream>

#include "image/mvImage.h"
#include "platform/window.h"
#include "viewer/view.h"

namespace vftv::render {
namespace {

std::string bar(const ScrollInfo& si) {
    std::ostringstream o;
    o << "{\"nMax\":" << si.max << ",\"nPage\":" << si.page << ",\"nPos\":" << si.pos << "}";
    return o.str();
}

// Seventeen significant digits let a double be read back exactly, where a stream's default keeps
// six: 0.1 becomes 0.10000000000000001. The value must be finite, since JSON has no inf or nan.
std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

std::string stateJson(const mvImage& m, const Window& window,
                      const CVelloxFreeTiffViewerView* view) {
    const ClientRect rc = window.clientRect();
    std::ostringstream o;
    o << "{\"angle\":" << m.m_nAngle << ",\"zoom\":" << number(m.m_dZoom)
      << ",\"zoomed\":" << int(m.m_bZoomed) << ",\"centerMode\":" << m.m_nCenterMode
      << ",\"drawX\":" << m.m_nDrawX << ",\"drawY\":" << m.m_nDrawY << ",\"drawW\":" << m.m_nDrawW
      << ",\"drawH\":" << m.m_nDrawH << ",\"offsetX\":" << m.m_nOffsetX
      << ",\"offsetY\":" << m.m_nOffsetY << ",\"imageW\":" << m.m_nImageW
      << ",\"imageH\":" << m.m_nImageH << ",\"hbar\":" << bar(m.m_siHorz)
      << ",\"vbar\":" << bar(m.m_siVert) << ",\"hShown\":" << int(m.m_bHScrollShown)
      << ",\"vShown\":" << int(m.m_bVScrollShown) << ",\"curPage\":" << m.m_nCurPage
      << ",\"pageCount\":" << m.m_nPageCount << ",\"pageAngles\":[";
    // The comma goes before each entry but the first, so no angles give [] and two give [0,90].
    for (std::size_t i = 0; i < m.m_arrPageAngles.size(); ++i)
        o << (i ? "," : "") << m.m_arrPageAngles[i];
    o << "],\"clientW\":" << rc.width() << ",\"clientH\":" << rc.height();
    // Without a view both keys are absent, not null.
    if (view)
        o << ",\"curFile\":" << view->m_nCurFile << ",\"fileCount\":" << view->m_arrFiles.size();
    o << "}";
    return o.str();
}

}  // namespace vftv::render
