/*
 * Holds the fixed database layout: the file name, the statements that create it, and the column
 * lists of Params, Jobs and Coupons used to check names before they reach SQL. Each list is built
 * on first call into a function-local static and returned by reference. The column lists are
 * written apart from the CREATE statements, so a column added to a table must be added to its list
 * as well.
 */
#include "core/Schema.h"

const char *const Schema::kDatabaseFileName = "Bramholt.SQLITE3";

const QStringList &Schema::createStatements()
{
    // Tables come before indexes because each index names its table. Coupons is keyed by (Id,
    // Job_ID), so an Id needs to be unique only within one job. With AUTOINCREMENT, SQLite never
    // reuses the Job_ID of a deleted job, so Job_ID order follows the order jobs were stored.
    static const QStringList statements = {
        QStringLiteral(
            "CREATE TABLE Params (ID Integer PRIMARY KEY AUTOINCREMENT, Key VARCHAR, Value VARCHAR)"),
        QStringLiteral("CREATE TABLE Jobs (Job_ID Integer PRIMARY KEY AUTOINCREMENT, QVR_Reference VARCHAR, "
                       "Job_Status VARCHAR, PrintDateTime VARCHAR)"),
        QStringLiteral(
            "CREATE TABLE Coupons (Job_ID Integer, Print_Status VARCHAR, ReservationsRequired VARCHAR, "
            "StatusDescription VARCHAR, CoachIdentifier VARCHAR, CouponNumber VARCHAR, DateOfIssue VARCHAR, "
            "DateOfTravel VARCHAR, DepartureTime VARCHAR, NrsReference VARCHAR, NumberOfCoupons VARCHAR, "
            "NumberOfPassengers VARCHAR, SeatNumber VARCHAR, Type VARCHAR, Adults VARCHAR, "
            "AccompanyingTicket "
            "VARCHAR, AdvanceIssueIndicator VARCHAR, Children VARCHAR, Destination VARCHAR, CapriCode "
            "VARCHAR, "
            "IsChild VARCHAR, Mop VARCHAR, NlcDestination VARCHAR, NlcOrigin VARCHAR, Origin VARCHAR, Price "
            "VARCHAR, Route VARCHAR, RouteCode VARCHAR, TicketClass VARCHAR, TicketDescription VARCHAR, "
            "TicketNumber VARCHAR, TravelDirection VARCHAR, ValidFrom VARCHAR, ValidityDescription VARCHAR, "
            "ValidUntil VARCHAR, ViaLondon VARCHAR, Nlc VARCHAR, Machine VARCHAR, Window VARCHAR, Id "
            "VARCHAR, "
            "Magstripe VARCHAR, CcstFormat VARCHAR, RestrictionCode VARCHAR, OjpOrigin VARCHAR, "
            "OjpDestination "
            "VARCHAR, OrderNumber Integer, ServiceId VARCHAR, TocName VARCHAR, DirectionCode VARCHAR, "
            "ShortTicketDescription VARCHAR, IssueDateTime VARCHAR, PRIMARY KEY (Id, Job_ID))"),
        QStringLiteral("CREATE UNIQUE INDEX jobs_index ON Jobs (Job_ID DESC)"),
        QStringLiteral("CREATE INDEX coupons_index ON Coupons (Job_ID DESC)"),
    };
    return statements;
}

const QStringList &Schema::paramsColumns()
{
    // Same names and order as the Params CREATE statement.
    static const QStringList columns = {QStringLiteral("ID"), QStringLiteral("Key"), QStringLiteral("Value")};
    return columns;
}

const QStringList &Schema::jobsColumns()
{
    static const QStringList columns = {QStringLiteral("Job_ID"), QStringLiteral("QVR_Reference"),
                                        QStringLiteral("Job_Status"), QStringLiteral("PrintDateTime")};
    return columns;
}

const QStringList &Schema::couponsColumns()
{
    // One text is split on single spaces. Each piece must end with a space or two names fuse, and
    // a double space would yield an empty name. The order follows the Coupons CREATE statement.
    static const QStringList columns =
        QStringLiteral(
            "Job_ID Print_Status ReservationsRequired StatusDescription CoachIdentifier CouponNumber "
            "DateOfIssue "
            "DateOfTravel DepartureTime NrsReference NumberOfCoupons NumberOfPassengers SeatNumber Type "
            "Adults "
            "AccompanyingTicket AdvanceIssueIndicator Children Destination CapriCode IsChild Mop "
            "NlcDestination "
            "NlcOrigin Origin Price Route RouteCode TicketClass TicketDescription TicketNumber "
            "TravelDirection "
            "ValidFrom ValidityDescription ValidUntil ViaLondon Nlc Machine Window Id Magstripe CcstFormat "
            "RestrictionCode OjpOrigin OjpDestination OrderNumber ServiceId TocName DirectionCode "
            "ShortTicketDescription IssueDateTime")
            .split(u' ');
    return columns;
}
