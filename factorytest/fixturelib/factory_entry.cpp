// Test entry points: enter line, body, verdict line.
#include "factoryfrm.h"
#include "factorytest.h"
#include "txlog.h"
#include "txversion.h"

namespace factory {

// Every nonzero code from the body is logged as FAIL, yet the caller still gets the exact code: a
// -6 from checkReset logs FAIL and comes back as -6. The body runs whether or not enter is null,
// and label goes straight to %s, so neither body nor label may be null.
int run_test(const char* fn, const char* enter, const char* label, int verdict_prio, int (*body)(void)) {
    if (enter) TXLOG_FN(fn, TX_LOG_DEBUG, "%s", enter);
    const int r = body();
    TXLOG_FN(fn, verdict_prio, "%s test result -- %s\n", label, r == 0 ? "PASS" : "FAIL");
    return r;
}

}  // namespace factory

extern "C" int factory_init(void) {
    TXLOG(TX_LOG_DEBUG, "\nTXFP Version Info::SVN=%s:LinkSignature=%s:PlatformRev=%s:ProjName=%s\n", GetSVN(),
          GetLinkSignature(), GetPlatformRev(), GetProjName());
    return 0;
}

extern "C" int factory_deinit(void) { return 0; }

extern "C" int spi_test2(int totaltimes) {
    TXLOG(TX_LOG_DEBUG, "\n Enter spi test2 !!!\n");
    UInt32 chip_id = 0;
    const int r = checkSPI(&chip_id, totaltimes);
    TXLOG(TX_LOG_DEBUG, "SPI test result -- ret = %d !!!\n", r);
    if (r == 0) {
        TXLOG(TX_LOG_DEBUG, "SPI test result -- PASS\n");
        // Logged on a pass only, so a failed link never reports the initial 0 as an ID.
        TXLOG(TX_LOG_DEBUG, "SPI test result -- chip ID = %8x !!!\n", chip_id);
    } else {
        TXLOG(TX_LOG_DEBUG, "SPI test result -- FAIL\n");
    }
    return r;
}

extern "C" int spi_test(void) {
    TXLOG(TX_LOG_DEBUG, "\n Enter spi test !!!\n");
    // spi_test2 writes the verdict, so a run from here logs two enter lines but one result.
    return spi_test2(2500);
}

extern "C" int reset_test(void) {
    return factory::run_test(__func__, "\n Enter reset test !!!\n", "Reset", TX_LOG_DEBUG, checkReset);
}
