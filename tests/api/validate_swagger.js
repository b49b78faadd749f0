// Validates a Swagger 2.0 document: prints "valid" or the validator's findings (exit status 1).
const SwaggerParser = require('@apidevtools/swagger-parser');

SwaggerParser.validate(process.argv[2])
    .then(() => console.log('valid'))
    .catch((error) => {
        console.error(error.message);
        process.exit(1);
    });
