// The error hook: called by set-up code when a driver call does not return
// HAL_OK. Each image chooses its body.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void Error_Handler(void);

#ifdef __cplusplus
}
#endif
