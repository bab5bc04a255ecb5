// Ugandan phone numbers: the normal form and the stored forms a lookup tries.
#include "app/base/phone.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavrio {
namespace {

struct PhoneCase {
  const char* name;
  std::string raw;
  // Empty when the text is not accepted as a phone number.
  std::optional<std::string> normal;

  // Being a friend defined in the class, it is found through the argument's type. The quotes make
  // blanks at either end visible in a failure.
  friend void PrintTo(const PhoneCase& c, std::ostream* out) { *out << '"' << c.raw << '"'; }
};

std::string case_name(const ::testing::TestParamInfo<PhoneCase>& param) { return param.param.name; }

class PhoneNormalize : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(PhoneNormalize, GivesThePlus256FormOrNothing) { EXPECT_EQ(normalize_phone(GetParam().raw), GetParam().normal); }

// Spaces, hyphens and one leading plus are dropped, and the digits left decide: nine get +256 in
// front, ten must start with 0, which +256 replaces, and twelve must start with 256. So
// "-07-72-12-34-56-" leaves 0772123456 and gives +256772123456. "+2560772123456" has thirteen
// digits and is refused, as is any other character, such as a bracket.
INSTANTIATE_TEST_SUITE_P(
    Phone, PhoneNormalize,
    ::testing::Values(
        PhoneCase{"LocalWithSpaceAndHyphen", "0772 123-456", "+256772123456"},
        PhoneCase{"NationalDigitsAlone", "772123456", "+256772123456"},
        PhoneCase{"InternationalWithoutPlus", "256772123456", "+256772123456"},
        PhoneCase{"InternationalInGroups", "+256 772 123 456", "+256772123456"},
        PhoneCase{"SurroundingWhiteSpace", " \t0772123456\n", "+256772123456"},
        PhoneCase{"HyphensAnywhere", "-07-72-12-34-56-", "+256772123456"},
        PhoneCase{"NationalFirstDigitUnchecked", "012345678", "+256012345678"},
        PhoneCase{"PlusBeforeNineDigits", "+772123456", "+256772123456"},
        PhoneCase{"CountryCodeBeforeLocalForm", "+2560772123456", std::nullopt},
        PhoneCase{"Brackets", "(0772) 123456", std::nullopt},
        PhoneCase{"Empty", "", std::nullopt},
        PhoneCase{"WhiteSpaceOnly", "   ", std::nullopt},
        PhoneCase{"PlusAlone", "+", std::nullopt},
        PhoneCase{"HyphensOnly", "--", std::nullopt},
        PhoneCase{"Letters", "admin", std::nullopt},
        PhoneCase{"DigitsWithALetter", "0772123456x", std::nullopt},
        PhoneCase{"PlusInside", "256+772123456", std::nullopt},
        PhoneCase{"TwoPluses", "++256772123456", std::nullopt},
        PhoneCase{"EightDigits", "77212345", std::nullopt},
        PhoneCase{"TenDigitsNotStartingWithZero", "7721234567", std::nullopt},
        PhoneCase{"TwelveDigitsNotStartingWith256", "254772123456", std::nullopt},
        PhoneCase{"ElevenDigits", "25677212345", std::nullopt}),
    case_name);

TEST(PhoneLookupForms, AreTheFourStoredFormsInLookupOrder) {
  // The argument is the nine national digits without a prefix. Comparing whole vectors checks the
  // order as well, with the normal form first.
  EXPECT_EQ(phone_lookup_forms("772123456"),
            (std::vector<std::string>{"+256772123456", "0772123456", "772123456", "256772123456"}));
}

}  // namespace
}  // namespace tavrio
