#include "filter/classifier.h"

#include "core/log.h"
#include "core/scopeexit.h"
#include "filter/chi2.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr double kUnderflow = 1e-50;
constexpr int kBorderlineGood = 5;
constexpr int kBorderlineSpam = 7;

bool statusIsSpam(int status) {
    return status >= 7 && status <= 12;
}

void appendLine(std::string& list, const std::string& token, double probability) {
    if (!list.empty())
        list += '\n';
    list += token + " " + std::to_string(std::llround(probability * 100));
}

// Keeps the running product above the underflow line by moving its decimal exponent aside.
void renormalise(double& product, int& exponent) {
    if (product >= kUnderflow)
        return;
    double mantissa = 0;
    int shift = 0;
    ClassifierModel::frexp(product, mantissa, shift);
    product = mantissa;
    exponent += shift;
}

// The combined probability of n clues from the logarithms of the two products.
double combined(double spamLog, double hamLog, int n) {
    if (n == 0)
        return 0.5;
    const double s = 1.0 - Chi2::chi2Q(-2.0 * spamLog, 2 * n);
    const double h = 1.0 - Chi2::chi2Q(-2.0 * hamLog, 2 * n);
    return (s - h + 1.0) / 2.0;
}

} // namespace

std::shared_ptr<ClassifierModel> ClassifierModel::create(const OVDatabasePtr& database) {
    auto model = std::make_shared<ClassifierModel>(CreateKey{});
    model->open(database);
    model->checkDatabase();
    return model;
}

void ClassifierModel::frexp(double x, double& mantissa, int& exponent) {
    mantissa = x;
    exponent = 0;
    if (x == 0 || !std::isfinite(x))
        return;
    exponent = static_cast<int>(std::floor(std::log10(std::abs(x))));
    mantissa = x / std::pow(10.0, exponent);
    // log10 may land one off at an exact power of ten.
    if (std::abs(mantissa) >= 10) {
        mantissa /= 10;
        ++exponent;
    } else if (std::abs(mantissa) < 1) {
        mantissa *= 10;
        --exponent;
    }
}

BayesianScore ClassifierModel::score(BayesianMessageState& message) {
    const std::int64_t hams = nham();
    const std::int64_t spams = nspam();
    BayesianScore result;
    double spamProduct = 1;
    double hamProduct = 1;
    int spamExponent = 0;
    int hamExponent = 0;
    for (const ClassifierDataRecordPtr& clue : message.clues()) {
        if (result.cluesUsed == kMaximumClues)
            break;
        const double p = clue->probability(hams, spams);
        if (result.cluesUsed < kListedClues && p != 0.5)
            appendLine(p > 0.5 ? result.spamTokens : result.goodTokens, clue->token(), p);
        spamProduct *= 1 - p;
        hamProduct *= p;
        renormalise(spamProduct, spamExponent);
        renormalise(hamProduct, hamExponent);
        ++result.cluesUsed;
    }
    const double ln10 = std::log(10.0);
    const double probability = combined(std::log(spamProduct) + spamExponent * ln10,
                                        std::log(hamProduct) + hamExponent * ln10,
                                        result.cluesUsed);
    result.score = static_cast<int>(std::clamp<long long>(std::llround(probability * 100), 1, 99));
    return result;
}

void ClassifierModel::chi2_spamprob(FilterableItem& item, BayesianItem& bayesian) {
    try {
        BayesianScore verdict = score(bayesian.bayesianState());
        item.addResult(FilterResult(kResultName, {}, -1, verdict.score,
                                    "Spam Score: " + std::to_string(verdict.score)));
        bayesian.setClueTexts(std::move(verdict.goodTokens), std::move(verdict.spamTokens));
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierModel.chi2_spamprob", true);
    }
}

void ClassifierModel::learn(BayesianMessageState& message, bool isSpam) {
    try {
        OVTransaction transaction(*database());
        try {
            trainTokens(message, isSpam);
        } catch (...) {
            // What was written stays written, as every other training step's work does.
            transaction.commit();
            throw;
        }
        transaction.commit();
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierModel.learn", false);
    }
}

void ClassifierModel::trainTokens(BayesianMessageState& message, bool isSpam) {
    const OVDate now;
    if (isSpam)
        setNspam(nspam() + 1);
    else
        setNham(nham() + 1);
    for (const ClassifierDataRecordPtr& clue : message.clues()) {
        try {
            addSighting(clue, isSpam, now);
        } catch (const std::exception& error) {
            OVLog::AddDebugEntry(std::string("Trouble updating Bayesian table. ") + error.what());
        }
    }
}

void ClassifierModel::addSighting(const ClassifierDataRecordPtr& clue, bool isSpam,
                                  const OVDate& now) {
    const std::int64_t spam = clue->spamcount() + (isSpam ? 1 : 0);
    const std::int64_t ham = clue->hamcount() + (isSpam ? 0 : 1);
    if (!clue->exists()) {
        clue->assignCounts(spam, ham);
        clue->save();
        return;
    }
    if (isSpam)
        database()->execute({"UPDATE classifier set spamcount = ?, lastseen = ? where id = ?",
                             {spam, now, clue->id()}});
    else
        database()->execute({"UPDATE classifier set hamcount=?, lastseen = ? where id = ?",
                             {ham, now, clue->id()}});
    clue->assignCounts(spam, ham, &now);
}

void ClassifierModel::unlearn(BayesianItem& item, bool isSpam) {
    try {
        const int status = item.messageStatus();
        std::optional<bool> wasSpam;
        if (status != kBorderlineGood && status != kBorderlineSpam)
            wasSpam = statusIsSpam(status);
        if (wasSpam == isSpam)
            return;
        OVTransaction transaction(*database());
        if (wasSpam)
            *wasSpam ? setNspam(std::max<std::int64_t>(nspam() - 1, 0))
                     : setNham(std::max<std::int64_t>(nham() - 1, 0));
        isSpam ? setNspam(nspam() + 1) : setNham(nham() + 1);
        const std::int64_t spamDelta = isSpam ? 1 : (wasSpam == true ? -1 : 0);
        const std::int64_t hamDelta = isSpam ? (wasSpam == false ? -1 : 0) : 1;
        correctTokens(item.bayesianState(), spamDelta, hamDelta);
        transaction.commit();
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierModel.unlearn", true);
    }
}

void ClassifierModel::correctTokens(BayesianMessageState& message, std::int64_t spamDelta,
                                    std::int64_t hamDelta) {
    setSavemode(2);
    const OVScopeExit restore([this] {
        setModified(false);
        setSavemode(1);
    });
    for (const ClassifierDataRecordPtr& clue : message.clues()) {
        // A count never goes below 0: a token that the old class had not counted (the message
        // was tokenized differently then, or its training failed) has nothing to give back.
        const std::int64_t spam = std::max<std::int64_t>(clue->spamcount() + spamDelta, 0);
        const std::int64_t ham = std::max<std::int64_t>(clue->hamcount() + hamDelta, 0);
        if (!clue->exists()) {
            clue->assignCounts(spam, ham);
            clue->save();
            continue;
        }
        database()->execute({"UPDATE classifier SET spamcount = ?, hamcount = ? WHERE id = ?",
                             {spam, ham, clue->id()}});
        clue->assignCounts(spam, ham);
    }
}
