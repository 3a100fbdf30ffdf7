// One run's frame sizes and one capture through the frame pipeline.
#include "capture_run.h"

#include "factorytest.h"
#include "fpsvcrx_frame.h"
#include "fpsvcrxfrm.h"
#include "txlog.h"

namespace factory {

namespace {

// Far beyond any sensor; it keeps the size products within int.
constexpr int kMaxSide = 4096;

}  // namespace

bool CaptureFrame::read_size() {
    FACTORY_GetFrameParam(&frame_width, &frame_height);
    const bool usable = frame_width >= 1 && frame_width <= kMaxSide && frame_height >= 1 && frame_height <= kMaxSide;
    frame_length = usable ? frame_width * frame_height : 0;
    if (!usable) TXLOG(TX_LOG_ERROR, "frame size %d x %d refused\n", frame_width, frame_height);
    return usable;
}

void CaptureFrame::configure_pipeline() {
    FPSVCRX_UpdateConfig(frame_height, frame_width, &alg_h, &alg_w, &alg_ppi, 0, nullptr, 0);
}

std::size_t CaptureFrame::alg_length() const {
    if (alg_h < 1 || alg_w < 1) return 0;
    return static_cast<std::size_t>(alg_h) * static_cast<std::size_t>(alg_w);
}

int capture_once(const CaptureFrame& f, unsigned char* buffer) {
    Int32 finger_state = -1;
    resetImageState();
    const Int32 r = FPSVCRX_FrameGet(static_cast<UInt32>(f.frame_length), buffer, &finger_state, 0);
    if (r != 0) return r;
    return finger_state == 1 ? 0 : -1;
}

}  // namespace factory
