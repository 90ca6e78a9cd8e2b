/*
 * Implements the four rate engine operations. Each one first creates a QQDatabase::Operation on
 * the options' bundle and clock, so every query below runs inside it. getQuote and getPremiumTable
 * check operation.failure() after computing and turn a failed read into RatesUnavailableException.
 * The list operations return whatever the reads produced.
 */
#include "rateengine/RateEngine.h"

#include "common/DictionaryHelpers.h"
#include "common/ValueConversions.h"
#include "platform/foundation/Error.h"
#include "rateengine/QQDatabase.h"
#include "rateengine/REPremiumTableInputControl.h"
#include "rateengine/RateEngineCalculator.h"
#include "rateengine/RateEngineInput.h"
#include "rateengine/RateEngineValueReading.h"
#include "rateengine/RatesUnavailableException.h"

#include <optional>

namespace qv {

namespace {

constexpr const char* kMissingRecords =
    "Invalid input. Expecting 'rateEnginePremiumTableInputControlRecord' and 'rateEngineInputRecord' in input.";

// Only the list operations call this; getQuote and getPremiumTable leave the type check to the
// record readers.
void requireDictionary(const Value& request) {
  if (!request.is_object()) {
    throw InvalidArgumentException("The rate engine expects a dictionary, not " + std::string(request.type_name()));
  }
}

Value errorAnswer(const std::string& message) { return Value{{"error", message}}; }

// Figures made while a read of the rate database failed rest on rates that were never read.
void requireRatesRead(const QQDatabase::Operation& operation) {
  if (const std::optional<SqliteStatus> failure = operation.failure()) throw RatesUnavailableException(*failure);
}

}  // namespace

Value RateEngine::getQuote(const Value& request) {
  QQDatabase::Operation operation(options_.bundle, options_.clock);
  const RateEngineInput input = RateEngineInput::initWithJSONDictionary(request);
  Value quote = RateEngineCalculator().CalculatePremium(input).JSONDictionaryValue();
  // The check comes after the quote is built, because a failure is known only once the
  // calculator's queries have run; throwing here discards the figures.
  requireRatesRead(operation);
  return quote;
}

Value RateEngine::getProductList(const Value& request) {
  QQDatabase::Operation operation(options_.bundle, options_.clock);
  requireDictionary(request);
  const auto state = request.find("StateOfSale");
  const auto revision = request.find("Revision");
  const auto age = request.find("Age");
  const auto group = request.find("ProductGroup");
  if (state == request.end() || revision == request.end() || age == request.end() || group == request.end()) {
    return errorAnswer("Invalid input.");
  }
  // A null StateOfSale is read as an empty code, which is not "NY", so no term is dropped.
  const std::string stateCode = state->is_null() ? std::string() : rateengine::stateCodeText(*state);
  Value answer = Value::object();
  // The four-argument overload is used, so the request's revision is queried as given and the
  // state's own revision is not looked up.
  answer["list"] = RateEngineCalculator().productListWithStateOfSale(stateCode, integerValueOf(*revision),
                                                                      integerValueOf(*age), integerValueOf(*group));
  return answer;
}

Value RateEngine::getStateList(const Value& request) {
  QQDatabase::Operation operation(options_.bundle, options_.clock);
  requireDictionary(request);
  std::optional<std::string> stateCode;
  // A missing or null code leaves stateCode empty, and the calculator then lists every active
  // state.
  if (const auto state = request.find("StateOfSale"); state != request.end() && !state->is_null()) {
    stateCode = rateengine::stateCodeText(*state);
  }
  Value answer = Value::object();
  answer["list"] = RateEngineCalculator().stateListWithStateCode(stateCode);
  return answer;
}

Value RateEngine::getPremiumTable(const Value& request) {
  QQDatabase::Operation operation(options_.bundle, options_.clock);
  std::optional<REPremiumTableInputControl> control;
  std::optional<RateEngineInput> input;
  if (const Value* value = get(request, "rateEnginePremiumTableInputControlRecord")) {
    control = REPremiumTableInputControl::initWithJSONDictionary(*value);
  }
  if (const Value* value = get(request, "rateEngineInputRecord")) {
    input = RateEngineInput::initWithJSONDictionary(*value);
  }
  // Both records are parsed before this check, so a present but invalid record throws even when
  // the other one is missing.
  if (!control || !input) return errorAnswer(kMissingRecords);
  RateEngineCalculator calculator;
  if (const auto message = calculator.ValidateInput(*input)) {
    // A state or limit the file could not give is no fault of the request.
    requireRatesRead(operation);
    return errorAnswer(*message);
  }
  Value answer = Value::object();
  answer["rateEnginePremiumTableOutputRecord"] =
      calculator.calculatePremiumTableWithInput(*input, *control).JSONDictionaryValue();
  // As in getQuote, the table is built first and the read failure is checked afterwards.
  requireRatesRead(operation);
  return answer;
}

}  // namespace qv
