#include "MemberDriverUnit.h"

#include <cstring>
#include <vector>

namespace {

static_assert(VORSK_MEMBER_OK == 0 && VORSK_MEMBER_FAILED == 1 && VORSK_MEMBER_ERROR == 2);

// Must match the members of VorskMemberCard as well as the card and outputs lists in ReadCard.
constexpr std::size_t CardTexts = 5;

const TDriverKind Kind = {
    "The member card driver",
    VORSK_MEMBER_DRIVER_OPEN,
    VORSK_MEMBER_ABI_VERSION,
    [](const char* entry) { return " lacks the function " + std::string(entry); },
    [](uint32_t hostVersion, const std::string& message) {
        return " refused to open for ABI version " + std::to_string(hostVersion) + ": " + message;
    },
    [](uint32_t tableVersion, uint32_t hostVersion) {
        return " is of ABI version " + std::to_string(tableVersion) +
               "; this program needs version " + std::to_string(hostVersion);
    },
    false,
};

// Reserved may be missing; the host never calls it.
bool HasEveryOperation(const VorskMemberDriver& driver) {
    return driver.Configure && driver.OpenPort && driver.ClosePort && driver.Beep &&
           driver.WriteCard && driver.ReadCard;
}

}  // namespace

TMemberDriver::TMemberDriver(const std::string& driverFile, const std::string& programFolder)
    : plugin_(Kind, driverFile, programFolder, HasEveryOperation) {}

TMemberDriver::~TMemberDriver() = default;

void TMemberDriver::Configure() { plugin_.Run(plugin_.Driver().Configure); }
void TMemberDriver::OpenPort() { plugin_.Run(plugin_.Driver().OpenPort); }
void TMemberDriver::ClosePort() { plugin_.Run(plugin_.Driver().ClosePort); }
void TMemberDriver::Reserved() {
    if (plugin_.Driver().Reserved) plugin_.Run(plugin_.Driver().Reserved);
}
void TMemberDriver::Beep() { plugin_.Run(plugin_.Driver().Beep); }

bool TMemberDriver::WriteCard(const std::string& CardNo, const std::string& Value2,
                              const std::string& Value3, const std::string& Value4,
                              int32_t Channel) {
    return plugin_.Run([&](void* context, char* message, std::size_t size) {
        return plugin_.Driver().WriteCard(context, CardNo.c_str(), Value2.c_str(), Value3.c_str(),
                                          Value4.c_str(), Channel, message, size);
    });
}

bool TMemberDriver::ReadCard(bool ReadOption, std::string& CardNo, std::string& Password,
                             std::string& ExpireDate, std::string& GuestName, std::string& Score,
                             int32_t Channel) {
    // On the heap: five buffers of VORSK_MEMBER_TEXT_SIZE are too much for a thread's stack.
    std::vector<char> buffers(CardTexts * VORSK_MEMBER_TEXT_SIZE, '\0');
    char* texts[CardTexts];
    for (std::size_t i = 0; i < CardTexts; ++i)
        texts[i] = buffers.data() + i * VORSK_MEMBER_TEXT_SIZE;
    const VorskMemberCard card = {{texts[0], VORSK_MEMBER_TEXT_SIZE},
                                  {texts[1], VORSK_MEMBER_TEXT_SIZE},
                                  {texts[2], VORSK_MEMBER_TEXT_SIZE},
                                  {texts[3], VORSK_MEMBER_TEXT_SIZE},
                                  {texts[4], VORSK_MEMBER_TEXT_SIZE}};
    const bool read = plugin_.Run([&](void* context, char* message, std::size_t size) {
        return plugin_.Driver().ReadCard(context, ReadOption ? 1 : 0, &card, Channel, message,
                                         size);
    });
    for (const char* text : texts)
        if (!std::memchr(text, '\0', VORSK_MEMBER_TEXT_SIZE))
            throw TMemberDriverError(std::string(Kind.Name) + " gave a text without its end");
    std::string* outputs[] = {&CardNo, &Password, &ExpireDate, &GuestName, &Score};
    for (std::size_t i = 0; i < CardTexts; ++i) *outputs[i] = texts[i];
    return read;
}
