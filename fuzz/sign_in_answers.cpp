// The answers of the sign-in services, read as the sign-in reads them:
// Microsoft's OAuth service and game services profile, Xbox Live and the
// game services' tokens, the Telegram bot service and the Ely.by profile.
// The first byte picks the answer.
// Seeds: auth/providers/microsoft_test.cpp auth/xbox_test.cpp auth/providers/telegram_test.cpp
// Seeds: auth/providers/elyby_test.cpp
// Seed choices: 11

#include "auth/providers/microsoft_answers.hpp"
#include "auth/providers/telegram_answers.hpp"
#include "auth/user_info.hpp"
#include "auth/xbox.hpp"
#include "fuzz/fuzz.hpp"

namespace {

namespace ms = auth::providers::microsoft::answers;
namespace tg = auth::providers::telegram::answers;

template <class T>
void read(std::string_view input) {
    static_cast<void>(utils::json::from_str<T>(input));
}

using Read = void (*)(std::string_view);
constexpr Read READERS[] = {
    &read<ms::DeviceAuthorizationResponse>,
    &read<ms::TokenResponse>,
    &read<ms::ErrorResponse>,
    &read<ms::MinecraftProfileResponse>,
    &read<auth::xbox::XboxLiveAuthenticationResponse>,
    &read<auth::xbox::XboxLiveAuthenticationResponseError>,
    &read<auth::xbox::MinecraftAuthenticationResponse>,
    &read<tg::BotInfo>,
    &read<tg::LoginStartResponse>,
    &read<tg::LoginPollResponse>,
    &read<auth::user_info::UserInfo>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0) {
        READERS[data[0] % std::size(READERS)](vantor::fuzz::text(data + 1, size - 1));
    }
    return 0;
}
