/*
 * Registers a factory that gives each communication component its diagnostics form: the EPSNET
 * form when the component casts to TkxEPSNETComponnet, otherwise the plain communication form.
 */
#include "diagnostics/DiagnosticFormFactory.h"
#include "diagnostics/DiagnosticEPSNETFormU.h"
#include "epsnet/kxEPSNET_component.h"

void InstallDiagnosticFormFactory()
{
    SetDiagnosticFormFactory([](TComComponent& Subject) -> std::unique_ptr<IDiagnosticForm> {
        std::unique_ptr<TDiagnosticComForm> form;
        if (qobject_cast<TkxEPSNETComponnet*>(&Subject))
            form = std::make_unique<TDiagnosticEPSNETForm>(&Subject);
        else
            form = std::make_unique<TDiagnosticComForm>(&Subject);
        form->SetSubject(&Subject);
        return form;
    });
}
