// placeholder until the layout operations land
#include "mvImage.h"

bool mvImage::FitToWindow() { return true; }
bool mvImage::ActualSize() { return true; }
bool mvImage::ZoomIn() { return true; }
bool mvImage::ZoomOut() { return true; }
void mvImage::ScrollVert(int, unsigned, int) {}
void mvImage::ScrollHorz(unsigned, int) {}
void mvImage::RotateRight() {}
void mvImage::RotateLeft() {}
void mvImage::SelectPage(std::uint32_t) {}
void mvImage::Relayout() {}
