// The one run's settings, and the reset that begins a run.
#include "RunSettings.h"
#include "Common.h"
#include "Paths.h"

#include <algorithm>
#include <iterator>

RunSettings runSettings;

void startRun(const RunSettings& settings) {
    runSettings = settings;
    runSettings.strictErrorCount = 0;
    runSettings.prerequisites.clear();
    runSettings.dependencyPathFailure.clear();
    // The separator makes "/fw" no prefix of "/fw2/a.s19".
    runSettings.startDirectory = withTrailingSeparator(runSettings.startDirectory);
    flashImageNumber = 0;
    std::fill(std::begin(flashImages), std::end(flashImages), FlashImage{});
}
