#include "disk/health.h"

void check_health(const disk_image &, health_report &report)
{
    report.count = 0;
    report.errors = report.warnings = report.notes = 0;
}
