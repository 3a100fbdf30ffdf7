// The exported face of the algorithm: the frame record, one enrolment
// session and six template slots kept for the process, every call forwarded
// to an operation of the table getIalgorithm fills.
#include <type_traits>

#include "adapter_state.h"
#include "fx_reader.h"
#include "txlog.h"

namespace txadapter {
namespace {

// Keeps the frame record, one enrolment session and the template slots as process-wide state
// behind C entry points, and hands the work to the algorithm's operations. Init sets the frame
// size and fills the operation table; until then the calls that depend on it are turned away.
// Enrolment adds frames to a session opened by the first of them, and finishing it packs the
// template for the caller and moves it into a slot; unpacking stored bytes is the other way to
// fill one. Identification borrows the caller's image, searches filled slots and may record the
// matched slot, which permits one template update. The state is shared without locking, so calls
// must not overlap.
constexpr int kEnrolledArea = 0x3FFF;
// Callers get 100 or 0 as similarity, never a graded value; the algorithm's score goes to the log
// alone.
constexpr int kSimilarityMatch = 100;

// The buffer pointer is borrowed from the caller and stays set after a call, so it has to be
// pointed at the new image before each operation that reads it.
morvak_image_t fp_image;
morvak_image_quality_t quality;
enrolment_session_t* fp_session = nullptr;
ialgorithm_t ialgorithm;
morvak_template_t* tpl[kSlots];
int FpAlgnum = 0;
// The slot the last identification matched, -1 after any other outcome:
// the only slot a template update may touch.
int s_last_matched = -1;

bool valid_slot(int slot) { return slot >= 0 && slot < kSlots; }

// Until the first Init the table is empty.
bool ready() {
    // One entry stands for the whole table, which is filled in one go by Init and emptied in one
    // go when Init refuses the frame window.
    if (ialgorithm.enrolStart) return true;
    TXLOG(TX_LOG_ERROR, "adapter used before TXALGADPATER_Init\n");
    return false;
}

void point_at(void* frame, int length) {
    fp_image.buffer = static_cast<uint8_t*>(frame);
    fp_image.capacity = length > 0 ? uint32_t(length) : 0;
}

// Deletes through the table, so callers check ready() first. Forgetting a match on this slot keeps
// a later update from reaching a different template placed there.
void clear_slot(int slot) {
    if (tpl[slot]) ialgorithm.templateDelete(tpl[slot]);
    tpl[slot] = nullptr;
    if (s_last_matched == slot) s_last_matched = -1;
}

using IdentifyOp = int32_t (*)(morvak_image_t*, morvak_template_t**, uint32_t, int32_t*, int32_t*,
                               morvak_image_quality_t*, int32_t**);

// Identification against the slots listed in index; a matching position
// when similarity is 100.
int identify_listed(IdentifyOp op, int* index, int fingercount, int ucImageSize, unsigned char* ucImage,
                    int* similarity, bool remember) {
    // Cleared before any check, so that a refused call cannot leave an earlier match open to an
    // update.
    if (similarity) *similarity = 0;
    s_last_matched = -1;
    if (!ready()) return -1;
    point_at(ucImage, ucImageSize);
    if (fingercount < 1) {
        TXLOG(TX_LOG_ERROR, "no finger exist error !!! \n");
        return -1;
    }
    if (!index || !ucImage) {
        TXLOG(TX_LOG_ERROR, "identify input error\n");
        return -1;
    }
    // Entries beyond kMaxCandidates are not searched.
    const int listed = fingercount < kMaxCandidates ? fingercount : kMaxCandidates;
    // An empty listed slot (never filled, deleted, or refused by UnPack) is
    // left out with a log line, so that one lost template does not lock out
    // the others; a match is reported at its position in the caller's list.
    morvak_template_t* candidates[kMaxCandidates] = {};
    int position[kMaxCandidates] = {};
    int count = 0;
    for (int i = 0; i < listed; ++i) {
        // A number outside the slot range refuses the whole call, whereas an empty slot is merely
        // skipped.
        if (!valid_slot(index[i])) {
            TXLOG(TX_LOG_ERROR, "slot %d at position %d is not a slot\n", index[i], i);
            return -1;
        }
        if (!tpl[index[i]]) {
            TXLOG(TX_LOG_ERROR, "slot %d at position %d is empty: not searched\n", index[i], i);
            continue;
        }
        // The operation sees a list without gaps, and position maps its answer back. For index {4,
        // 2, 5} with slot 2 empty, the candidates are slots 4 and 5 and position is {0, 2}; an
        // answer of 1 returns 2 and remembers slot 5.
        position[count] = i;
        candidates[count++] = tpl[index[i]];
    }
    if (count == 0) {
        TXLOG(TX_LOG_ERROR, "no listed slot holds a template\n");
        return -1;
    }
    int32_t result = 0, score = 0, *update = nullptr;
    const int ret = op(&fp_image, candidates, uint32_t(count), &result, &score, &quality, &update);
    TXLOG(TX_LOG_DEBUG, "result = %d score = %d ret = %d \n", result, score, ret);
    // The range test on ret has to come before it indexes position.
    if (result >= 1 && ret >= 0 && ret < count) {
        if (similarity) *similarity = kSimilarityMatch;
        if (remember) s_last_matched = index[position[ret]];
        return position[ret];
    }
    // Without a match the operation's own answer is passed on. It can be 0 or more, so similarity
    // and not the return value tells whether a finger matched.
    return ret;
}

}  // namespace
}  // namespace txadapter

using namespace txadapter;

extern "C" {

int image_preprocess(morvak_image_t*, unsigned char*, int*) { return 0; }

// Stops the build when the declared prototype and the parameters generated from the settings list
// differ.
static_assert(std::is_same_v<decltype(&TXALGADPATER_Init),
                             int (*)(int, int, TXADAPTER_INIT_SETTINGS(TXADAPTER_TYPE, TXADAPTER_COMMA))>,
              "TXALGADPATER_Init's prototype and the settings list disagree");

int TXALGADPATER_Init(int alg_image_h, int alg_image_w, TXADAPTER_INIT_SETTINGS(TXADAPTER_PARAM, TXADAPTER_COMMA)) {
    // Written before the window is checked, so a refused Init changes the size too; the emptied
    // table then keeps identification and enrolment from running with it.
    fp_image.format.width = int16_t(alg_image_w);
    fp_image.format.height = int16_t(alg_image_h);
    fp_image.format.ppi = kFramePpi;
    TXLOG(TX_LOG_ERROR, "hight_t = %d with_t = %d ppi = %d\n", fp_image.format.height, fp_image.format.width,
          fp_image.format.ppi);
    FpAlgnum = 0;
    // A window the index cannot hold its false-accept rate on leaves the
    // adapter unusable until an Init with one it can: an open enrolment is
    // dropped, enrolled slots stay.
    if (!frame_window_taken(algi_num, alg_image_h, alg_image_w)) {
        // Reset finishes the session through the table, so it must run before the table is
        // emptied.
        TXALGADPATER_Reset();
        ialgorithm = ialgorithm_t{};
        return -1;
    }
    const int rc = enrolSet(TXADAPTER_INIT_SETTINGS(TXADAPTER_ARG, TXADAPTER_COMMA));
    // The table is filled whatever enrolSet answered; its result just becomes the return value.
    getIalgorithm(&ialgorithm);
    return rc;
}

int TXALGADPATER_DeInit(void) {
    // The session, the slots and the table stay as they are.
    FpAlgnum = 0;
    return 0;
}

// Opens no session: the first frame given to TXALGADPATER_Enroll does. A session still open is
// continued unless TXALGADPATER_Reset has closed it.
void TXALGADPATER_EnrollStart(void) { FpAlgnum = 0; }

int TXALGADPATER_Reset(void) {
    TXLOG(TX_LOG_DEBUG, "enter ");
    FpAlgnum = 0;
    // Clearing the pointer makes a repeated call harmless. The entry is tested because Reset also
    // runs on paths where the table may be empty.
    if (fp_session) {
        if (ialgorithm.enrolFinish) ialgorithm.enrolFinish(fp_session);
        fp_session = nullptr;
    }
    TXLOG(TX_LOG_DEBUG, "leaving");
    return 0;
}

int TXALGADPATER_Enroll(void* fpFrame, int, unsigned char*, int, unsigned char**, unsigned char*, int fingerIndex,
                        int* percent, int* enroll_area, int*) {
    TXLOG(TX_LOG_DEBUG, "enter \n");
    if (!ready()) return -1;
    if (!fpFrame) {
        TXLOG(TX_LOG_ERROR, "index=%d no frame\n", fingerIndex);
        return -1;
    }
    point_at(fpFrame, 0);
    // The session lives across calls, so each further frame adds to the same enrolment until Reset
    // or FinishEnroll ends it.
    if (!fp_session) fp_session = ialgorithm.enrolStart();
    // A session without its enrolment object could never progress: close it
    // so that the next frame tries again.
    if (!fp_session || !fp_session->pDataBuf) {
        TXLOG(TX_LOG_ERROR, "enrolment could not be started\n");
        TXALGADPATER_Reset();
        return -1;
    }
    TXLOG(TX_LOG_DEBUG, "before add image %p height = %d width = %d ppi = %d\n", fpFrame, fp_image.format.height,
          fp_image.format.width, fp_image.format.ppi);
    const int ret = ialgorithm.enrolAddImage(fp_session, &fp_image, &quality);
    TXLOG(TX_LOG_DEBUG, "progress = %d\n", ret);
    ++FpAlgnum;
    // A refused frame leaves *percent unwritten and the session open, so the caller can go on with
    // another one. The codes differ from the operation's: -1 becomes -4, while -3 stays -3.
    if (ret == -1) {
        TXLOG(TX_LOG_ERROR, "enroll same area \n");
        return -4;
    }
    if (ret == -3) {
        TXLOG(TX_LOG_ERROR, "enroll low quality error \n");
        return -3;
    }
    if (percent) *percent = ret;
    // The area is written once progress reaches 100; before that the caller's value is untouched.
    if (ret > 99 && enroll_area) *enroll_area = kEnrolledArea;
    TXLOG(TX_LOG_DEBUG, "index=%d percent =%d area =%x\n", fingerIndex, ret, enroll_area ? *enroll_area : 0);
    return 0;
}

// Every way out closes the session, so a failed finish means enrolling again from the first frame.
// -5 reports an output buffer that is absent or too small, -1 the other failures. Once obtained,
// the finished template belongs to this function and has to be deleted on each failure until a
// slot takes it over.
int TXALGADPATER_FinishEnroll(unsigned char* ucImageFeature, int ucImageFeatureSize, int fingerIndex) {
    if (!ucImageFeature || ucImageFeatureSize <= 0) {
        TXLOG(TX_LOG_ERROR, "index=%d fail\n", fingerIndex);
        TXALGADPATER_Reset();
        return -5;
    }
    if (!valid_slot(fingerIndex) || !ready()) {
        TXLOG(TX_LOG_ERROR, "index=%d is not a slot\n", fingerIndex);
        TXALGADPATER_Reset();
        return -1;
    }
    // Finalise and pack before the slot changes, so a failure keeps it.
    morvak_template_t* finished = nullptr;
    if (!fp_session || ialgorithm.enrolGetTemplate(fp_session, &finished) != 0 || !finished) {
        TXLOG(TX_LOG_ERROR, "index=%d no finished enrolment\n", fingerIndex);
        TXALGADPATER_Reset();
        return -1;
    }
    // A size budget too small for a single subtemplate leaves an empty
    // multitemplate that verifies nothing: refused, not stored as a success.
    if (!template_readable(finished)) {
        TXLOG(TX_LOG_ERROR, "index=%d enrolment holds no subtemplate within max_template_size %u\n", fingerIndex,
              g_settings.max_template_size);
        ialgorithm.templateDelete(finished);
        TXALGADPATER_Reset();
        return -1;
    }
    const uint32_t packed = ialgorithm.templateGetPackedSize(finished);
    // A packed size of 0 is treated as a failure. The cast is sound because sizes of 0 or less
    // were refused at the top.
    if (packed == 0 || packed > uint32_t(ucImageFeatureSize)) {
        TXLOG(TX_LOG_ERROR, "index=%d packed template of %u bytes does not fit %d\n", fingerIndex, packed,
              ucImageFeatureSize);
        ialgorithm.templateDelete(finished);
        TXALGADPATER_Reset();
        return -5;
    }
    if (ialgorithm.templatePack(finished, ucImageFeature) != 0) {
        ialgorithm.templateDelete(finished);
        TXALGADPATER_Reset();
        return -1;
    }
    // The old template goes only now that the new one is packed. The slot then owns the new one,
    // and the Reset that follows closes just the session.
    clear_slot(fingerIndex);
    tpl[fingerIndex] = finished;
    TXALGADPATER_Reset();
    TXLOG(TX_LOG_DEBUG, "index=%d percent =%d \n", fingerIndex, 100);
    return 0;
}

int TXALGADPATER_UnPack(int index, unsigned char* pTemplate) {
    if (!valid_slot(index) || !ready()) {
        TXLOG(TX_LOG_ERROR, "index=%d is not a slot\n", index);
        return -1;
    }
    // Unlike FinishEnroll, this empties the slot before the new bytes are examined, so any later
    // failure, a null pTemplate included, leaves it empty.
    clear_slot(index);
    if (!pTemplate) {
        TXLOG(TX_LOG_ERROR, "index=%d no template\n", index);
        return -1;
    }
    // No length comes with the bytes: the header's own size bounds the read.
    fx::Reader header(pTemplate, 4);
    // The first four bytes hold the size of what follows an 8-byte header: 00 00 01 00 gives 256 +
    // 8 = 264 bytes, all of which the caller must have readable. The sum is made in 64 bits
    // because a size of 0xFFFFFFF8 would wrap to 0 in 32; it is refused below instead.
    const uint64_t length = uint64_t(header.be32()) + 8;
    if (length > UINT32_MAX) {
        TXLOG(TX_LOG_ERROR, "index=%d template too large\n", index);
        return -1;
    }
    morvak_template_t* t = nullptr;
    if (ialgorithm.templateUnPack(pTemplate, uint32_t(length), &t) != 0 || !t) return -1;
    // Bytes that unpack but do not make a template the matcher can read stay
    // out of the slot: kept, they would fail every identification that lists it.
    if (!template_readable(t)) {
        TXLOG(TX_LOG_ERROR, "index=%d template of %u bytes cannot be read\n", index, uint32_t(length));
        ialgorithm.templateDelete(t);
        return -1;
    }
    tpl[index] = t;
    return 0;
}

int TXALGADPATER_TemplateDelete(int fingerno) {
    if (!valid_slot(fingerno)) {
        TXLOG(TX_LOG_ERROR, "fingerno=%d is not a slot\n", fingerno);
        return -1;
    }
    // Called directly and not through the table, so slots that outlived a refused Init can still
    // be emptied. Deleting an empty slot succeeds.
    if (tpl[fingerno]) templateDelete(tpl[fingerno]);
    tpl[fingerno] = nullptr;
    if (s_last_matched == fingerno) s_last_matched = -1;
    return 0;
}

int TXALGADPATER_VerifyExpand(int* index, int fingercount, int ucImageSize, unsigned char* ucImage, int* fSimilarity,
                              int) {
    // Remembers the matched slot, so TXALGADPATER_IdentifyUpdateTemp may follow.
    return identify_listed(identifyImage, index, fingercount, ucImageSize, ucImage, fSimilarity, true);
}

int TXALGADPATER_EnrollVerify(int* index, int fingercount, int ucImageSize, unsigned char* ucImage, int* fSimilarity,
                              int) {
    // A match found while enrolling is not remembered, and the search has cleared any earlier one,
    // so no template update can follow it.
    return identify_listed(enroll_identifyImage, index, fingercount, ucImageSize, ucImage, fSimilarity, false);
}

// Here fingercount is the number of the single slot to compare, not a count, and the index list is
// ignored. The return value is the operation's result, not a position.
int TXALGADPATER_VerifyExpandCloud(int*, int fingercount, int ucImageSize, unsigned char* ucImage, int* fp_score) {
    if (fp_score) *fp_score = 0;
    s_last_matched = -1;
    if (!ready()) return -1;
    point_at(ucImage, ucImageSize);
    if (!valid_slot(fingercount) || !tpl[fingercount] || !ucImage) {
        TXLOG(TX_LOG_ERROR, "slot %d is not an enrolled slot\n", fingercount);
        return -1;
    }
    int32_t result = 0, score = 0, *update = nullptr;
    const int ret = ialgorithm.identifyImage(&fp_image, &tpl[fingercount], 1, &result, &score, &quality, &update);
    TXLOG(TX_LOG_DEBUG, "result = %d score = %d ret = %d \n", result, score, ret);
    if (ret < 0) return -1;
    if (result >= 1 && ret < kSlots) {
        if (fp_score) *fp_score = kSimilarityMatch;
        uint8_t replaced = 0;
        // The update happens within the call. s_last_matched stays -1, so a following
        // TXALGADPATER_IdentifyUpdateTemp is refused and the match cannot update twice.
        ialgorithm.identifyUpdateTemplate(&replaced, &tpl[fingercount]);
        return result;
    }
    return result;
}

// Returns 100 for a match, 0 for no match or a failed operation, and -1 when the call could not be
// carried out.
int TXALGADPATER_IdentifyImage(void* fpFrame, int fpFrameLength, int fingerno) {
    s_last_matched = -1;
    if (!ready()) return -1;
    if (!valid_slot(fingerno) || !tpl[fingerno] || !fpFrame) {
        TXLOG(TX_LOG_ERROR, "fingerno=%d is not an enrolled slot\n", fingerno);
        return -1;
    }
    point_at(fpFrame, fpFrameLength);
    int32_t result = 0, score = 0, *update = nullptr;
    const int ret = ialgorithm.identifyImage(&fp_image, &tpl[fingerno], 1, &result, &score, &quality, &update);
    if (ret >= 0 && result >= 1) {
        s_last_matched = fingerno;
        return kSimilarityMatch;
    }
    return 0;
}

int TXALGADPATER_IdentifyUpdateTemp(int index) {
    TXLOG(TX_LOG_DEBUG, "Enter the IdentifyUpdateTemplate\n");
    if (!ready()) return -1;
    // When nothing is remembered, an index of -1 would equal s_last_matched, so the slot range is
    // tested as well.
    if (!valid_slot(index) || index != s_last_matched) {
        TXLOG(TX_LOG_ERROR, "slot %d is not the slot the last identification matched (%d)\n", index, s_last_matched);
        return -1;
    }
    // Cleared before the update, so one match allows one attempt, whether or not it succeeds.
    s_last_matched = -1;
    uint8_t replaced = 0;
    return ialgorithm.identifyUpdateTemplate(&replaced, &tpl[index]);
}

// Takes the frame size from its arguments and not from the frame record, and does not ask for a
// filled table, so it can be called before Init.
int TXALGADPATER_frameImageQualityJudge(int height, int width, int* quality_result, int* coverage_result,
                                        unsigned char* ucImage, int) {
    TXLOG(TX_LOG_DEBUG, "Enter the frameImageQualityJudge\n");
    return frameImageQualityJudge(int16_t(height), int16_t(width), kFramePpi, quality_result, coverage_result, ucImage);
}

int TXALGADPATER_judgeimg(void* pfp_image, int fpFrameLength) {
    if (!ready()) return -1;
    // Just the buffer comes from the caller; width, height and resolution are those of the last
    // Init, so the image must have that size.
    point_at(pfp_image, fpFrameLength);
    TXLOG(TX_LOG_DEBUG, "before add image %p height = %d width = %d ppi = %d\n", pfp_image, fp_image.format.height,
          fp_image.format.width, fp_image.format.ppi);
    if (ialgorithm.judge_img_quality(&fp_image) == 0) {
        TXLOG(TX_LOG_DEBUG, "judgeimg success!\n");
        return 0;
    }
    TXLOG(TX_LOG_ERROR, "judgeimg fail!\n");
    return -1;
}

int TXALGADPATER_enhance(unsigned char* ucImage, unsigned char* ucImage_after, int* flag) {
    point_at(ucImage, 0);
    return image_preprocess(&fp_image, ucImage_after, flag);
}

int TXALGADPATER_Verify(void*, int, unsigned char*, int, int fingerIndex) {
    TXLOG(TX_LOG_ERROR, "index=%d: verification runs through TXALGADPATER_VerifyExpand\n", fingerIndex);
    return -1;
}

int enroll_test(void) { return -3; }

}  // extern "C"
