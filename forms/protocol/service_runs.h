#pragma once
// The multi-request runs behind the window's generator buttons: test
// configurations and templates, balancing data, the standard units.
#include <functional>
#include <string>

#include "forms/protocol/dec_client.h"

namespace forms {

enum class ConfigRun { AnnounceFailed, CheckFailed, Ok };
// Announce n, send configurations 1..n, check.
ConfigRun SendTestConfigurations(t_dec_client& client, int n);
// Templates 1..n stamped with `now`; nothing when n <= 0.
void SendTestTemplates(t_dec_client& client, int n, const t_date_time& now);

// "Send bal cfg": `ask` is asked before each stage when step-wise and answers
// whether to go on. The frequency unit comes from the unit converter.
void SendBalancingConfig(t_dec_client& client, int points, int steps, bool step_wise,
                         const std::function<bool(const std::string&)>& ask);
// "Get bal cfg": reads every point and its steps; throws std::range_error for
// a point number that does not fit 16 bits.
bool GetBalancingConfig(t_dec_client& client);
void SendBalancingTemplates(t_dec_client& client, int points);
bool GetBalancingTemplates(t_dec_client& client);
uint16_t FrequencyUnitNumber();

}  // namespace forms
